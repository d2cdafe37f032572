/*
 * Splits one line into tokens on demand, moving a window of the current and the next character
 * over the caller's text, which must outlive the parser. Each call copies one token into the
 * shared buffer and sets the state that decides whether another call may proceed.
 */
#include "datastruct/CSVParser.h"

#include "event/EventMonitor.h"

namespace dravo_vbn {

CCSVParser::CCSVParser(const char* line)
    : m_nState(STATE_MORE), m_pLine(line == nullptr ? "" : line), m_pCursor(m_pLine) {
    m_szToken[0] = '\0';
    m_cCurrent = CharAt(m_pCursor);
    // The next character is read only when the current one is not the end, so nothing past the
    // terminating NUL is touched.
    m_cNext = m_cCurrent == '\0' ? '\0' : CharAt(m_pCursor + 1);
}

char CCSVParser::CharAt(const char* at) const {
    char c = *at;
    return (c == '\r' || c == '\n') ? '\0' : c;
}

void CCSVParser::Advance() {
    if (m_cCurrent == '\0') {
        return;
    }
    m_pCursor++;
    m_cCurrent = m_cNext;
    m_cNext = m_cCurrent == '\0' ? '\0' : CharAt(m_pCursor + 1);
}

char* CCSVParser::GetNextToken() {
    if (m_nState != STATE_MORE) {
        return nullptr;
    }
    int length = 0;
    if (m_cCurrent == '"') {
        Advance();
        while (length < MAX_TOKEN_LENGTH && m_cCurrent != '\0') {
            if (m_cCurrent == '"') {
                if (m_cNext != '"') {
                    break;
                }
                // Skips the first quote of a doubled pair, so that "a""b" yields a"b.
                Advance();
            }
            m_szToken[length++] = m_cCurrent;
            Advance();
        }
        if (m_cCurrent == '\0') {
            m_nState = STATE_UNCLOSED_QUOTE;
            return nullptr;
        }
        if (m_cCurrent == '"' && m_cNext != '"') {
            Advance();
        }
    } else {
        while (length < MAX_TOKEN_LENGTH && m_cCurrent != '\0' && m_cCurrent != ',') {
            m_szToken[length++] = m_cCurrent;
            Advance();
        }
    }
    m_szToken[length] = '\0';
    if (m_cCurrent == ',') {
        Advance();
        // A comma promises another token, so "a," yields "a" and then an empty one.
        m_nState = STATE_MORE;
    } else if (m_cCurrent == '\0') {
        m_nState = STATE_LAST_RETURNED;
    } else {
        m_nState = STATE_MALFORMED;
        g_EventMonitor.Report(LOG_ERROR, "vbn_frame",
                              "CCSVParser::%s, content too long. max support len [%d]",
                              "dravo_vbn::CCSVParser::GetNextToken", MAX_TOKEN_LENGTH);
        return nullptr;
    }
    return m_szToken;
}

}  // namespace dravo_vbn
