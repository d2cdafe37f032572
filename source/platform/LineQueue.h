// The lines of one output that it did not take at once: kept in order within a bound, the rest given up
// and counted, and the count said in a line of its own ahead of the next line kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace dravo_vbn {

class CLineQueue {
public:
    explicit CLineQueue(size_t boundBytes) : m_nBound(boundBytes) {}

    // Keeps a whole line, behind the count of the lines given up since the last one kept; gives it up
    // instead when the lines kept would pass the bound. A line alone is kept whatever its length, so that
    // a long one is tried.
    void Push(const std::string& line);

    // Keeps a line of its own that says the count of the lines given up since the last one kept, if any,
    // for an end after which nothing is printed to carry it.
    void TellGivenUp();

    bool IsEmpty() const { return m_Lines.empty(); }
    // Some of the first line kept is out.
    bool IsFirstStarted() const { return m_nWritten > 0; }
    // What is still to be written of the first line kept (its count included).
    const char* Unwritten() const { return m_Lines.front().text.data() + m_nWritten; }
    size_t UnwrittenSize() const { return m_Lines.front().text.size() - m_nWritten; }
    // The size of the first line of that alone: the count it carries while that is not out, for an output
    // that takes one line a write.
    size_t UnwrittenLineSize() const;
    // Several lines are kept.
    bool IsSeveralKept() const { return m_Lines.size() > 1; }
    // What is still to be written of the first line kept and of the whole lines behind it that fit in most
    // bytes with it, for one write.
    std::string UnwrittenLines(size_t most) const;
    // The output took size more bytes of the lines kept, from the first on.
    void Wrote(size_t size);
    // The output failed: the first line is given up, and with it the count it carried unless that was out.
    void GiveUpFirst();
    // Forgets every line and count (in a child of fork they are its parent's).
    void Clear();

    // Given up since the last line kept.
    uint64_t GivenUp() const { return m_nGivenUp; }

private:
    // Keeps text behind the count of the lines given up, which it carries from then on.
    void Keep(const std::string& text);

    struct TLine {
        std::string text;
        size_t countSize;
        uint64_t count;
    };

    const size_t m_nBound;
    std::deque<TLine> m_Lines;
    size_t m_nBytes = 0;
    size_t m_nWritten = 0;
    uint64_t m_nGivenUp = 0;
};

}  // namespace dravo_vbn
