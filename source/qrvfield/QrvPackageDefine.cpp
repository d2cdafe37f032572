#include "qrvfield/QrvPackageDefine.h"

#include "platform/NeverDestroyed.h"

#include "qrvfield/QrvData.h"

namespace {

#define QRV_FIELD_BEGIN(type, fieldId, description, structSize, streamLength) kFieldIdOf##type = (fieldId),
#define QRV_MEMBER(type, name, kind, width, secrecy, initial)
#define QRV_FIELD_END(type)
enum EFieldId : uint32_t {
#include "qrvfield/QrvData.def"
};
#undef QRV_FIELD_BEGIN
#undef QRV_MEMBER
#undef QRV_FIELD_END

// Index in g_FieldUseTable of each message's first field use, from the stated use counts.
#define QRV_MESSAGE(name, tid, kind, record, useCount) \
    kFirstUseOf##name, kLastUseOf##name = kFirstUseOf##name + (useCount)-1,
#define QRV_FIELD_USE(name, type, minCount, maxCount)
enum EFirstFieldUse : int {
#include "qrvfield/QrvMessages.def"
    kStatedUseCount
};
#undef QRV_MESSAGE
#undef QRV_FIELD_USE

// Index of each field use as it stands in the file.
#define QRV_MESSAGE(name, tid, kind, record, useCount)
#define QRV_FIELD_USE(name, type, minCount, maxCount) kUse##name##type,
enum EFieldUse : int {
#include "qrvfield/QrvMessages.def"
    kListedUseCount
};
#undef QRV_MESSAGE
#undef QRV_FIELD_USE

constexpr bool IsWithin(int index, int first, int last) {
    return index >= first && index <= last;
}

// With equal totals, every use inside its own message's range means every stated count is exact.
static_assert(static_cast<int>(kStatedUseCount) == static_cast<int>(kListedUseCount), "field use counts");
#define QRV_MESSAGE(name, tid, kind, record, useCount)
#define QRV_FIELD_USE(name, type, minCount, maxCount)                              \
    static_assert(IsWithin(kUse##name##type, kFirstUseOf##name, kLastUseOf##name), \
                  "field use count of " #name);
#include "qrvfield/QrvMessages.def"
#undef QRV_MESSAGE
#undef QRV_FIELD_USE

}  // namespace

#define QRV_MESSAGE(name, tid, kind, record, useCount)
#define QRV_FIELD_USE(name, type, minCount, maxCount) \
    {kFieldIdOf##type, &type##Describe, (minCount), (maxCount)},
const TFieldUse g_FieldUseTable[FIELD_USE_COUNT] = {
#include "qrvfield/QrvMessages.def"
};
#undef QRV_MESSAGE
#undef QRV_FIELD_USE

#define QRV_MESSAGE(name, tid, kind, record, useCount) \
    {(tid), (useCount), &g_FieldUseTable[kFirstUseOf##name]},
#define QRV_FIELD_USE(name, type, minCount, maxCount)
const TPackageDefine g_PackageDefineTable[PACKAGE_DEFINE_COUNT] = {
#include "qrvfield/QrvMessages.def"
};
#undef QRV_MESSAGE
#undef QRV_FIELD_USE

CQRVCPackageDefineMap::CQRVCPackageDefineMap() : dravo_vbn::CHashMap<uint32_t, const TPackageDefine*>(53) {}

// Never destroyed: library threads still decoding packages while the process exits read it.
CQRVCPackageDefineMap* GetPackageDefineMap() {
    static dravo_vbn::CNeverDestroyed<CQRVCPackageDefineMap> map;
    return &map.Get();
}

void BuildPackageDefineMap() {
    CQRVCPackageDefineMap* map = GetPackageDefineMap();
    for (const TPackageDefine& define : g_PackageDefineTable) {
        map->Insert(define.Tid, &define);
    }
}
