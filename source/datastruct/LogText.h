// Text of a log line gathered in a buffer and written to its file in few large pieces.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace dravo_vbn {

// The logs write tens of pieces a line; a stdio call for each costs more than the rest of a reply's
// handling. Numbers come out as printf writes them.
class CLogText {
public:
    explicit CLogText(FILE* file) : m_pFile(file), m_nUsed(0) {}
    ~CLogText() { Flush(); }
    CLogText(const CLogText&) = delete;
    CLogText& operator=(const CLogText&) = delete;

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
    // What is gathered goes to the file.
    void Flush() {
        if (m_nUsed != 0) {
            fwrite(m_Text, 1, m_nUsed, m_pFile);
            m_nUsed = 0;
        }
    }

private:
    FILE* m_pFile;
    size_t m_nUsed;
    // Room for a whole line of the largest usual records.
    char m_Text[4096];
};

}  // namespace dravo_vbn
