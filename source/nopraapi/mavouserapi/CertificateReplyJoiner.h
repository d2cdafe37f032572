// Joins the parts of a certification reply in order, holding no more than the largest reply the format
// allows.
#pragma once

#include <cstddef>
#include <string>

class CCertificateReplyJoiner {
public:
    // A certificate reply of the supervision engine takes a few parts; more than this is no reply.
    static const int kMaxParts = 64;
    // The text of one part, its member's full width.
    static const size_t kMaxPartLength = 801;

    enum TResult {
        PART_HELD,       // a further part is awaited
        REPLY_COMPLETE,  // GetText holds the whole reply until the next Add or Clear
        PART_REFUSED,    // out of order or beyond the bound: nothing is held
        PART_DROPPED     // refused too, as one more part of a reply already refused
    };

    CCertificateReplyJoiner() : m_nTotal(0), m_nNext(1), m_bRefusing(false) {}

    // A first part starts a new reply, and an unnumbered one (0 of 0) is a whole reply; every other part
    // must follow the one before it under the same total.
    TResult Add(int currentNum, int totalNum, const char* text, size_t length);
    const std::string& GetText() const { return m_Text; }
    // Nothing held, and the next refusal is reported again.
    void Clear();

private:
    void Drop();

    std::string m_Text;
    int m_nTotal;
    // 1 while no reply is under way: only a first part is taken then.
    int m_nNext;
    // From a refusal to the next part taken, so that a flood of bad parts is refused once, not per part.
    bool m_bRefusing;
};
