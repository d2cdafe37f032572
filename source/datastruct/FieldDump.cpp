#include "datastruct/FieldDump.h"

#include <cctype>
#include <cfloat>
#include <cinttypes>
#include <cstring>

namespace dravo_vbn {

namespace {

template <class T>
T Load(const char* at) {
    T value;
    memcpy(&value, at, sizeof value);
    return value;
}

void DumpValue(const TMemberDescribe& member, const char* at, FILE* file) {
    switch (member.MemberType) {
        case MT_CHAR:
            if (member.Size == 1) {
                unsigned char c = static_cast<unsigned char>(*at);
                if (isprint(c)) {
                    fprintf(file, "%c", c);
                }
            } else {
                // A received text may lack its NUL.
                fprintf(file, "%.*s", member.Size, at);
            }
            break;
        case MT_WORD:
            fprintf(file, "%d", Load<uint16_t>(at));
            break;
        case MT_INT:
            fprintf(file, "%u", Load<uint32_t>(at));
            break;
        case MT_INT64:
            fprintf(file, "%lld", static_cast<long long>(Load<int64_t>(at)));
            break;
        case MT_FLOAT:
            fprintf(file, "%f", Load<float>(at));
            break;
        case MT_DOUBLE: {
            double value = Load<double>(at);
            if (value != DBL_MAX) {
                fprintf(file, "%lf,", value);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace

void DumpField(const char* record, const CFieldDescribe* describe, FILE* file) {
    fprintf(file, "[%s,", describe->GetTypeName());
    int count = describe->GetMemberCount();
    for (int i = 0; i < count; i++) {
        const TMemberDescribe& member = describe->GetMember(i);
        fprintf(file, "%s,", member.Name);
        if (!member.IsSecret) {
            DumpValue(member, record + member.StructOffset, file);
        }
        if (i != count - 1) {
            fprintf(file, ",");
        }
    }
    fprintf(file, "]");
}

}  // namespace dravo_vbn
