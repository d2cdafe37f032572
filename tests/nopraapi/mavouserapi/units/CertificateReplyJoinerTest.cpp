// A certification reply joined from its parts: in order under one total, bounded, and dropped whole at the
// first part out of place.
#include "nopraapi/mavouserapi/CertificateReplyJoiner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Joiner = CCertificateReplyJoiner;

// One Add call and what must be true right after it: the result it returns and the text the joiner
// then holds, which is empty after a refused or dropped part.
struct TPart {
    int current;
    int total;
    const char* text;
    Joiner::TResult result;
    const char* held;  // the text held afterwards
};

// A sequence of parts fed to a single joiner, so each row is judged in the state the rows before
// it left behind.
struct TCase {
    const char* name;
    std::vector<TPart> parts;
};

const Joiner::TResult HELD = Joiner::PART_HELD;
const Joiner::TResult DONE = Joiner::REPLY_COMPLETE;
const Joiner::TResult REFUSED = Joiner::PART_REFUSED;
const Joiner::TResult DROPPED = Joiner::PART_DROPPED;

TEST(CertificateReplyJoinerTest, PartsJoinInOrderOrTheReplyIsDropped) {
    // A first part always starts afresh: in "first part restarts", 1 of 3 holds "a", then 1 of 2
    // discards it and sets the total to 2, so 2 of 2 completes "xy". The part that breaks the
    // order gets REFUSED and empties the text; further bad parts get DROPPED until a good one is
    // accepted, after which the next bad part is REFUSED again. A part numbered 0 of 0 is a whole
    // reply by itself.
    const TCase cases[] = {
        {"single part", {{1, 1, "abc", DONE, "abc"}}},
        {"three parts", {{1, 3, "a", HELD, "a"}, {2, 3, "b", HELD, "ab"}, {3, 3, "c", DONE, "abc"}}},
        {"first part restarts", {{1, 3, "a", HELD, "a"}, {1, 2, "x", HELD, "x"}, {2, 2, "y", DONE, "xy"}}},
        {"skipped part", {{1, 3, "a", HELD, "a"}, {3, 3, "c", REFUSED, ""}}},
        {"repeated part", {{1, 3, "a", HELD, "a"}, {2, 3, "b", HELD, "ab"}, {2, 3, "b", REFUSED, ""}}},
        {"total changes", {{1, 3, "a", HELD, "a"}, {2, 4, "b", REFUSED, ""}}},
        {"no first part", {{2, 3, "b", REFUSED, ""}, {3, 3, "c", DROPPED, ""}}},
        {"repeated last part", {{1, 1, "a", DONE, "a"}, {1, 1, "a", DONE, "a"}, {2, 1, "a", REFUSED, ""}}},
        {"one unnumbered part", {{0, 0, "a", DONE, "a"}}},
        {"unnumbered part again", {{0, 0, "a", DONE, "a"}, {0, 0, "b", DONE, "b"}}},
        {"unnumbered part ends the reply under way", {{1, 3, "a", HELD, "a"}, {0, 0, "z", DONE, "z"}}},
        {"unnumbered part of a total", {{0, 3, "a", REFUSED, ""}}},
        {"numbered part of no total", {{1, 0, "a", REFUSED, ""}}},
        {"negative single part", {{-1, -1, "a", REFUSED, ""}}},
        {"negative part", {{-1, 3, "a", REFUSED, ""}}},
        {"beyond the largest total", {{1, Joiner::kMaxParts + 1, "a", REFUSED, ""}}},
        {"largest total", {{1, Joiner::kMaxParts, "a", HELD, "a"}}},
        {"a flood is refused once",
         {{1, 50000, "a", REFUSED, ""}, {2, 50000, "b", DROPPED, ""}, {3, 50000, "c", DROPPED, ""}}},
        {"a good part ends the refusal",
         {{2, 2, "b", REFUSED, ""}, {1, 1, "a", DONE, "a"}, {2, 2, "b", REFUSED, ""}}},
    };
    for (const TCase& c : cases) {
        // A new joiner for each case, since a refusal left over from the previous one would turn
        // an expected REFUSED into DROPPED.
        Joiner joiner;
        for (size_t i = 0; i < c.parts.size(); i++) {
            const TPart& part = c.parts[i];
            const std::string text = part.text;
            EXPECT_EQ(joiner.Add(part.current, part.total, text.data(), text.size()), part.result)
                << c.name << ", part " << i;
            // The text is checked after each part, not just the last, because a completed reply
            // stays readable until a later Add changes it.
            EXPECT_EQ(joiner.GetText(), part.held) << c.name << ", part " << i;
        }
    }
}

TEST(CertificateReplyJoinerTest, HoldsNoMoreThanTheLargestReply) {
    Joiner joiner;
    const std::string full(Joiner::kMaxPartLength, 'p');
    // Stops one short of the largest total, so that the final part, added below, is the one that
    // completes the reply.
    for (int part = 1; part < Joiner::kMaxParts; part++) {
        ASSERT_EQ(joiner.Add(part, Joiner::kMaxParts, full.data(), full.size()), Joiner::PART_HELD) << part;
    }
    EXPECT_EQ(joiner.Add(Joiner::kMaxParts, Joiner::kMaxParts, full.data(), full.size()),
              Joiner::REPLY_COMPLETE);
    EXPECT_EQ(joiner.GetText().size(), Joiner::kMaxParts * Joiner::kMaxPartLength);
    // A fixed ceiling of 307200 bytes, so raising either constant too far fails here even though
    // the exact check above would still pass.
    EXPECT_LE(joiner.GetText().size(), 300u * 1024u);

    // A part longer than its member cannot come from the wire; it is refused all the same.
    const std::string longer(Joiner::kMaxPartLength + 1, 'p');
    // The numbering 1 of 2 is valid, so only the length can cause this refusal; the completed
    // reply held until now is lost with it.
    EXPECT_EQ(joiner.Add(1, 2, longer.data(), longer.size()), Joiner::PART_REFUSED);
    EXPECT_EQ(joiner.GetText(), "");
}

TEST(CertificateReplyJoinerTest, ClearDropsTheReplyAndReportsTheNextRefusal) {
    Joiner joiner;
    EXPECT_EQ(joiner.Add(1, 3, "a", 1), Joiner::PART_HELD);
    joiner.Clear();
    EXPECT_EQ(joiner.GetText(), "");
    // Part 2 of 3 would have been held before Clear; its refusal shows that the position and total
    // are forgotten along with the text.
    EXPECT_EQ(joiner.Add(2, 3, "b", 1), Joiner::PART_REFUSED);
    EXPECT_EQ(joiner.Add(3, 3, "c", 1), Joiner::PART_DROPPED);
    joiner.Clear();
    // The same part was DROPPED two lines earlier; Clear also resets the refusal already reported,
    // so it is REFUSED again.
    EXPECT_EQ(joiner.Add(3, 3, "c", 1), Joiner::PART_REFUSED);
}

}  // namespace
