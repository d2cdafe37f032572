// The message table: which field types a package of each TID carries, and its map by TID.
#pragma once

#include <cstdint>

#include "datastruct/FieldDescribe.h"
#include "datastruct/HashMap.h"

// One field type that a message carries, and how often (minimum 0 or 1, maximum 1 or 1000).
struct TFieldUse {
    uint32_t FieldID;
    const dravo_vbn::CFieldDescribe* Describe;
    uint32_t MinOccur;
    uint32_t MaxOccur;
};

// One message definition: its TID and its field uses, which lie together in table order.
struct TPackageDefine {
    uint32_t Tid;
    uint32_t FieldUseCount;
    const TFieldUse* FieldUses;
};

#define QRV_MESSAGE(name, tid, kind, record, useCount) +1
#define QRV_FIELD_USE(name, type, minCount, maxCount)
const int PACKAGE_DEFINE_COUNT = 0
#include "qrvfield/QrvMessages.def"
    ;
#undef QRV_MESSAGE
#undef QRV_FIELD_USE

#define QRV_MESSAGE(name, tid, kind, record, useCount)
#define QRV_FIELD_USE(name, type, minCount, maxCount) +1
const int FIELD_USE_COUNT = 0
#include "qrvfield/QrvMessages.def"
    ;
#undef QRV_MESSAGE
#undef QRV_FIELD_USE

// Every message of the protocol in table order, and all their field uses.
extern const TPackageDefine g_PackageDefineTable[PACKAGE_DEFINE_COUNT];
extern const TFieldUse g_FieldUseTable[FIELD_USE_COUNT];

// Message definitions by TID (53 buckets); built once at load, read-only afterwards.
class CQRVCPackageDefineMap : public dravo_vbn::CHashMap<uint32_t, const TPackageDefine*> {
public:
    CQRVCPackageDefineMap();
};

// The one process-wide map, created on first use.
CQRVCPackageDefineMap* GetPackageDefineMap();

// Enters every definition of g_PackageDefineTable in table order.
void BuildPackageDefineMap();
