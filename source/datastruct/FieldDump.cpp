#include "datastruct/FieldDump.h"

#include <cctype>
#include <cfloat>
#include <charconv>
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

// The text of a record gathered here and written in few large pieces: the logs write tens of members a
// record, and a formatted write for each costs more than the rest of a reply's handling.
class CDumpText {
public:
    explicit CDumpText(FILE* file) : m_pFile(file), m_nUsed(0) {}
    ~CDumpText() { Flush(); }
    CDumpText(const CDumpText&) = delete;
    CDumpText& operator=(const CDumpText&) = delete;

    void Append(const char* text, size_t length) {
        if (length > sizeof m_Text - m_nUsed) {
            Flush();
            if (length > sizeof m_Text) {
                fwrite(text, 1, length, m_pFile);
                return;
            }
        }
        memcpy(m_Text + m_nUsed, text, length);
        m_nUsed += length;
    }
    void Append(const char* text) { Append(text, strlen(text)); }
    void Append(char c) { Append(&c, 1); }
    // As printf's "%d", "%u" and "%lld" write it.
    template <class T>
    void Integer(T value) {
        char digits[24];
        const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
        Append(digits, static_cast<size_t>(end.ptr - digits));
    }
    // As printf's "%f" writes it, the largest values' 309 digits included.
    void Fixed(double value) {
        char digits[330];
        const std::to_chars_result end =
            std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
        Append(digits, static_cast<size_t>(end.ptr - digits));
    }

private:
    void Flush() {
        if (m_nUsed != 0) {
            fwrite(m_Text, 1, m_nUsed, m_pFile);
            m_nUsed = 0;
        }
    }

    FILE* m_pFile;
    size_t m_nUsed;
    char m_Text[2048];
};

void DumpValue(const TMemberDescribe& member, const char* at, CDumpText* text) {
    switch (member.MemberType) {
        case MT_CHAR:
            if (member.Size == 1) {
                unsigned char c = static_cast<unsigned char>(*at);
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
    CDumpText text(file);
    text.Append('[');
    text.Append(describe->GetTypeName());
    text.Append(',');
    int count = describe->GetMemberCount();
    for (int i = 0; i < count; i++) {
        const TMemberDescribe& member = describe->GetMember(i);
        text.Append(member.Name);
        text.Append(',');
        if (!member.IsSecret) {
            DumpValue(member, record + member.StructOffset, &text);
        }
        if (i != count - 1) {
            text.Append(',');
        }
    }
    text.Append(']');
}

}  // namespace dravo_vbn
