/*
 * Keeps text an output has not taken as whole entries in order, with m_nWritten as the offset into
 * the front one. Refused lines only raise a counter, which the next entry kept carries at its head
 * as a warning. Callers check IsEmpty before reading or giving up the front entry, and serialise
 * their calls, since nothing here locks.
 */
#include "platform/LineQueue.h"

#include <cstdio>

namespace dravo_vbn {

void CLineQueue::Push(const std::string& line) {
    if (!m_Lines.empty() && m_nBytes + line.size() > m_nBound) {
        m_nGivenUp++;
        return;
    }
    Keep(line);
}

void CLineQueue::TellGivenUp() {
    if (m_nGivenUp > 0) {
        Keep(std::string());
    }
}

void CLineQueue::Keep(const std::string& text) {
    TLine kept = {std::string(), 0, m_nGivenUp};
    if (m_nGivenUp > 0) {
        char count[96];
        const int size = snprintf(count, sizeof count,
                                  "Warning: %llu lines were not printed: the output did not take them\n",
                                  static_cast<unsigned long long>(m_nGivenUp));
        kept.text.assign(count, static_cast<size_t>(size));
        kept.countSize = kept.text.size();
        m_nGivenUp = 0;
    }
    kept.text += text;
    // A text counts in full until it is popped, even when partly written.
    m_nBytes += kept.text.size();
    m_Lines.push_back(std::move(kept));
}

size_t CLineQueue::UnwrittenLineSize() const {
    const TLine& first = m_Lines.front();
    return (m_nWritten < first.countSize ? first.countSize : first.text.size()) - m_nWritten;
}

std::string CLineQueue::UnwrittenLines(size_t most) const {
    std::string lines(Unwritten(), UnwrittenSize());
    for (auto next = m_Lines.begin() + 1; next != m_Lines.end() && lines.size() + next->text.size() <= most;
         ++next) {
        lines += next->text;
    }
    return lines;
}

// With texts of 10 and 5 bytes and 4 already out, Wrote(8) spends 6 to drop the first and leaves
// the offset at 2 in the second.
void CLineQueue::Wrote(size_t size) {
    while (size > 0 && !m_Lines.empty()) {
        const size_t left = m_Lines.front().text.size() - m_nWritten;
        if (size < left) {
            m_nWritten += size;
            return;
        }
        size -= left;
        m_nBytes -= m_Lines.front().text.size();
        m_Lines.pop_front();
        m_nWritten = 0;
    }
}

void CLineQueue::GiveUpFirst() {
    const TLine& first = m_Lines.front();
    // A count told alone is no line of its own.
    const uint64_t line = first.text.size() > first.countSize ? 1 : 0;
    // A line carrying an unwritten count of 3 adds 4, so the next warning covers them all; once
    // that count is out, it adds 1.
    m_nGivenUp += line + (m_nWritten < first.countSize ? first.count : 0);
    m_nBytes -= first.text.size();
    m_Lines.pop_front();
    m_nWritten = 0;
}

void CLineQueue::Clear() {
    m_Lines.clear();
    m_nBytes = 0;
    m_nWritten = 0;
    m_nGivenUp = 0;
}

}  // namespace dravo_vbn
