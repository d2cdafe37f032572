/*
 * Renders a decoded record as one bracketed line by walking its descriptor: each member's name,
 * then its value loaded from the record at the member's offset and formatted by member type. The
 * FILE overload gathers the line in a local CLogText and passes it to the other overload; whatever
 * is still buffered reaches the file when that CLogText is destroyed.
 */
#include "datastruct/FieldDump.h"

#include <cctype>
#include <cfloat>
#include <cstring>

namespace dravo_vbn {

namespace {

template <class T>
T Load(const char* at) {
    T value;
    // Copied bytewise, so a member at an unaligned address is read correctly.
    memcpy(&value, at, sizeof value);
    return value;
}

void DumpValue(const TMemberDescribe& member, const char* at, CLogText* text) {
    switch (member.MemberType) {
        case MT_CHAR:
            if (member.Size == 1) {
                unsigned char c = static_cast<unsigned char>(*at);
                // An unprintable single character, NUL included, leaves the value empty instead of
                // putting a control byte into the log.
                if (isprint(c)) {
                    text->Append(static_cast<char>(c));
                }
            } else {
                // A received text may lack its NUL.
                text->Append(at, strnlen(at, static_cast<size_t>(member.Size)));
            }
            break;
        case MT_WORD:
            text->Integer(static_cast<int>(Load<uint16_t>(at)));
            break;
        case MT_INT:
            // Loaded as unsigned: stored bits of -1 print as 4294967295.
            text->Integer(Load<uint32_t>(at));
            break;
        case MT_INT64:
            text->Integer(static_cast<long long>(Load<int64_t>(at)));
            break;
        case MT_FLOAT:
            text->Fixed(Load<float>(at));
            break;
        case MT_DOUBLE: {
            double value = Load<double>(at);
            // A double equal to DBL_MAX is written as empty text.
            if (value != DBL_MAX) {
                text->Fixed(value);
                text->Append(',');
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace

void DumpField(const char* record, const CFieldDescribe* describe, FILE* file) {
    CLogText text(file);
    DumpField(record, describe, &text);
}

void DumpField(const char* record, const CFieldDescribe* describe, CLogText* text) {
    text->Append('[');
    text->Append(describe->GetTypeName());
    text->Append(',');
    int count = describe->GetMemberCount();
    for (int i = 0; i < count; i++) {
        const TMemberDescribe& member = describe->GetMember(i);
        text->Append(member.Name);
        text->Append(',');
        if (!member.IsSecret) {
            DumpValue(member, record + member.StructOffset, text);
        }
        if (i != count - 1) {
            text->Append(',');
        }
    }
    text->Append(']');
}

}  // namespace dravo_vbn
