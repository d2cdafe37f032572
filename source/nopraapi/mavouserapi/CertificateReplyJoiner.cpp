#include "nopraapi/mavouserapi/CertificateReplyJoiner.h"

CCertificateReplyJoiner::TResult CCertificateReplyJoiner::Add(int currentNum, int totalNum, const char* text,
                                                              size_t length) {
    // A reply sent unnumbered, as 0 of 0, is one whole part.
    const bool unnumbered = currentNum == 0 && totalNum == 0;
    if (currentNum == 1 || unnumbered) {
        Drop();
        m_nTotal = totalNum;
        m_nNext = currentNum;
    }
    if ((totalNum < 1 && !unnumbered) || totalNum > kMaxParts || currentNum != m_nNext ||
        totalNum != m_nTotal || length > kMaxPartLength) {
        Drop();
        const bool first = !m_bRefusing;
        m_bRefusing = true;
        return first ? PART_REFUSED : PART_DROPPED;
    }
    m_bRefusing = false;
    m_Text.append(text, length);
    if (currentNum < totalNum) {
        m_nNext++;
        return PART_HELD;
    }
    // Held for the caller only: a repeated last part finds no reply under way.
    m_nTotal = 0;
    m_nNext = 1;
    return REPLY_COMPLETE;
}

void CCertificateReplyJoiner::Clear() {
    Drop();
    m_bRefusing = false;
}

void CCertificateReplyJoiner::Drop() {
    // Gives the memory back too: a dropped reply may have been large.
    std::string().swap(m_Text);
    m_nTotal = 0;
    m_nNext = 1;
}
