// Tokenizer for one comma-separated line, with double-quoted tokens.
#pragma once

namespace dravo_vbn {

class CCSVParser {
public:
    static const int MAX_TOKEN_LENGTH = 2048;

    // NUL, carriage return and line feed end the line.
    explicit CCSVParser(const char* line);
    virtual ~CCSVParser() {}

    CCSVParser(const CCSVParser&) = delete;
    CCSVParser& operator=(const CCSVParser&) = delete;

    // The next token (inside the parser, valid until the next call); null at the end of the line,
    // for an unclosed quote and for a malformed or overlong token, and from then on.
    char* GetNextToken();

private:
    enum {
        STATE_MORE = 1,
        STATE_LAST_RETURNED = 2,
        STATE_UNCLOSED_QUOTE = 3,
        STATE_MALFORMED = 4,
    };

    // Moves the two-character window one character on; it stays put at the end of the line.
    void Advance();
    char CharAt(const char* at) const;

    int m_nState;
    const char* m_pLine;
    char m_szToken[MAX_TOKEN_LENGTH + 1];
    const char* m_pCursor;
    char m_cCurrent;
    char m_cNext;
};

}  // namespace dravo_vbn
