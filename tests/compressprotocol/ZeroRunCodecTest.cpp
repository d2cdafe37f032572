// The zero-run codecs against the documented examples, their decoder bounds, and a
// reference written separately from the format description, on random data.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "compressprotocol/ZeroRunCodec.h"

using namespace dravo_vbn;

namespace {

typedef std::vector<uint8_t> Bytes;
// Takes the input, its length, the output and a length that works both ways: the capacity on
// entry, the bytes written on success. A return of 0 means success.
typedef int (*Codec)(const uint8_t*, int, uint8_t*, int*);

// The limits in the decoder tests, such as 8177 and 8182, follow from this capacity.
const int kWorkArea = 8192;

// Runs codec with the given capacity; nullopt on failure (after checking the length was kept).
std::optional<Bytes> Apply(Codec codec, const Bytes& in, int capacity = kWorkArea) {
    // The 16 extra bytes are a guard zone with a known pattern, so a write just past the capacity
    // shows up as a changed byte instead of damaging other memory.
    Bytes out(capacity + 16, 0xAA);
    int len = capacity;
    if (codec(in.data(), static_cast<int>(in.size()), out.data(), &len) != 0) {
        EXPECT_EQ(len, capacity) << "a failing codec must leave the capacity in place";
        return std::nullopt;
    }
    EXPECT_LE(len, capacity);
    for (size_t i = capacity; i < out.size(); i++) {
        EXPECT_EQ(out[i], 0xAA) << "write past the capacity at " << i;
    }
    // Drops the guard zone and the unused room, so results can be compared as whole vectors.
    out.resize(len);
    return out;
}

// ---- Reference codecs, written from the format description only ----

// Method 3: zero runs of at most 15 as 0xE0+n, bytes 0xE0..0xEF escaped by 0xE0.
Bytes RefEncodeE0(const Bytes& in) {
    Bytes out;
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] == 0) {
            size_t j = i;
            // Stops at 15, the longest run the low four bits can hold; 20 zeros become EF E5. A
            // run has at least one zero here, so a run code is never E0 itself, which stays free
            // as the escape.
            while (j < in.size() && in[j] == 0 && j - i < 15)
                j++;
            out.push_back(static_cast<uint8_t>(0xE0 + (j - i)));
            i = j;
            continue;
        }
        if ((in[i] & 0xF0) == 0xE0)
            out.push_back(0xE0);
        out.push_back(in[i++]);
    }
    return out;
}

std::optional<Bytes> RefDecodeE0(const Bytes& in, size_t capacity) {
    Bytes out;
    for (size_t i = 0; i < in.size();) {
        // Checked before each step, whatever the step needs: there must be room for a full run of
        // 15 and one byte more. An empty body never gets here and succeeds even with capacity 0.
        if (out.size() + 15 >= capacity)
            return std::nullopt;
        uint8_t b = in[i];
        // Has to come before the mask test, which E0 also passes: there it would be taken for a
        // run of no zeros. The byte after the escape is copied whatever it is.
        if (b == 0xE0) {
            if (i + 1 == in.size())
                return std::nullopt;
            out.push_back(in[i + 1]);
            i += 2;
        } else if ((b & 0xF0) == 0xE0) {
            out.insert(out.end(), b & 0x0F, 0);
            i++;
        } else {
            out.push_back(b);
            i++;
        }
    }
    return out;
}

// Method 6: zero runs of 3..254 as 0xFF n, shorter runs verbatim, 0xFF as 0xFF 0xFF.
Bytes RefEncodeFF(const Bytes& in) {
    Bytes out;
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] == 0) {
            size_t j = i;
            // Stops at 254 because a count of 255 would read as FF FF, the escaped literal.
            while (j < in.size() && in[j] == 0 && j - i < 254)
                j++;
            size_t run = j - i;
            // A run code takes two bytes, so one or two zeros gain nothing from it. 256 zeros
            // become FF FE and two plain zeros.
            if (run >= 3) {
                out.push_back(0xFF);
                out.push_back(static_cast<uint8_t>(run));
            } else {
                out.insert(out.end(), run, 0);
            }
            i = j;
            continue;
        }
        if (in[i] == 0xFF)
            out.push_back(0xFF);
        out.push_back(in[i++]);
    }
    return out;
}

std::optional<Bytes> RefDecodeFF(const Bytes& in, size_t capacity) {
    // Looks only at the lengths, before any decoding, so even an empty body fails with capacity 0.
    // The E0 decoder has no such check.
    if (capacity <= in.size())
        return std::nullopt;
    Bytes out;
    for (size_t i = 0; i < in.size();) {
        // Literals need more than ten bytes of room left, even though each writes just one.
        if (out.size() + 10 >= capacity)
            return std::nullopt;
        if (in[i] != 0xFF) {
            out.push_back(in[i++]);
            continue;
        }
        if (i + 1 == in.size())
            return std::nullopt;
        uint8_t n = in[i + 1];
        i += 2;
        if (n == 0xFF) {
            out.push_back(0xFF);
            continue;
        }
        // A run is held to the exact end instead: from 8181 bytes, a run of 11 fills 8192 and one
        // of 12 fails.
        if (out.size() + n > capacity)
            return std::nullopt;
        out.insert(out.end(), n, 0);
    }
    return out;
}

Bytes Repeat(uint8_t b, size_t n) {
    return Bytes(n, b);
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One pair of byte strings used in both directions: encode must turn plain into encoded, and
// decode must turn it back.
struct ExampleCase {
    const char* name;
    Codec encode;
    Codec decode;
    Bytes plain;
    Bytes encoded;
};

}  // namespace

TEST(ZeroRunCodec, DocumentedExamplesBothWays) {
    const ExampleCase cases[] = {
        {"e0 mixed",
         CompressZeroE0,
         DecompressZeroE0,
         {0x01, 0x00, 0x00, 0x00, 0xE5, 0x02},
         {0x01, 0xE3, 0xE0, 0xE5, 0x02}},
        {"e0 run of 20 splits", CompressZeroE0, DecompressZeroE0, Repeat(0, 20), {0xEF, 0xE5}},
        {"e0 escaped E0", CompressZeroE0, DecompressZeroE0, {0xE0}, {0xE0, 0xE0}},
        {"e0 run of five", CompressZeroE0, DecompressZeroE0, Repeat(0, 5), {0xE5}},
        {"e0 empty", CompressZeroE0, DecompressZeroE0, {}, {}},
        {"ff mixed",
         CompressZeroFF,
         DecompressZeroFF,
         {0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x07},
         {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x04, 0x07}},
        {"ff run of 300 splits", CompressZeroFF, DecompressZeroFF, Repeat(0, 300), {0xFF, 0xFE, 0xFF, 0x2E}},
        {"ff run of 256 leaves two",
         CompressZeroFF,
         DecompressZeroFF,
         Repeat(0, 256),
         {0xFF, 0xFE, 0x00, 0x00}},
        {"ff escaped FF", CompressZeroFF, DecompressZeroFF, {0xFF}, {0xFF, 0xFF}},
        {"ff empty", CompressZeroFF, DecompressZeroFF, {}, {}},
    };
    for (const ExampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Apply gives an optional, so a codec that fails is reported as a mismatch too, even where
        // the expected bytes are empty.
        EXPECT_EQ(Apply(c.encode, c.plain), c.encoded);
        EXPECT_EQ(Apply(c.decode, c.encoded), c.plain);
    }
}

TEST(ZeroRunCodec, DecoderOnlyForms) {
    // Forms no encoder produces but a peer may send.
    EXPECT_EQ(Apply(DecompressZeroFF, {0xFF, 0x00}), Bytes{});
    // FF 01 is a run of a single zero, which the encoder would write as a plain 00.
    EXPECT_EQ(Apply(DecompressZeroFF, {0x00, 0xFF, 0x01, 0x05}), (Bytes{0x00, 0x00, 0x05}));
    EXPECT_EQ(Apply(DecompressZeroE0, {0xE0, 0x41}), Bytes{0x41});
}

TEST(ZeroRunCodec, BodyEndingInsideAnEscapeFails) {
    EXPECT_EQ(Apply(DecompressZeroE0, {0x01, 0xE0}), std::nullopt);
    EXPECT_EQ(Apply(DecompressZeroE0, {0xE0}), std::nullopt);
    EXPECT_EQ(Apply(DecompressZeroFF, {0x01, 0xFF}), std::nullopt);
    EXPECT_EQ(Apply(DecompressZeroFF, {0xFF}), std::nullopt);
}

TEST(ZeroRunCodec, DecoderBoundsE0) {
    // The check before each step stops output at 8177 literal bytes while input remains.
    EXPECT_EQ(Apply(DecompressZeroE0, Repeat(0x01, 8177))->size(), 8177u);
    // After 8177 bytes, 8177 + 15 reaches 8192, so the check fails on the last input byte.
    EXPECT_EQ(Apply(DecompressZeroE0, Repeat(0x01, 8178)), std::nullopt);
    // Runs of 15 may reach further, since the check allows one full run.
    EXPECT_EQ(Apply(DecompressZeroE0, Repeat(0xEF, 546))->size(), 8190u);
    // Before the 546th run the output is 8175 bytes, which passes and grows to 8190; the next
    // check fails on 8190 + 15.
    EXPECT_EQ(Apply(DecompressZeroE0, Repeat(0xEF, 547)), std::nullopt);
    // Even one literal needs a capacity of 16, since 0 + 15 must stay below it.
    EXPECT_EQ(Apply(DecompressZeroE0, {0x01}, 15), std::nullopt);
    EXPECT_EQ(Apply(DecompressZeroE0, {0x01}, 16), Bytes{0x01});
}

TEST(ZeroRunCodec, DecoderBoundsFF) {
    EXPECT_EQ(Apply(DecompressZeroFF, Repeat(0x01, 8182))->size(), 8182u);
    // The 8182nd literal is checked at 8181 + 10 = 8191 and passes; the next reaches 8192 and
    // fails.
    EXPECT_EQ(Apply(DecompressZeroFF, Repeat(0x01, 8183)), std::nullopt);
    // A body as long as the capacity fails at once, whatever it holds.
    EXPECT_EQ(Apply(DecompressZeroFF, Repeat(0xFF, 8192)), std::nullopt);
    EXPECT_EQ(Apply(DecompressZeroFF, Repeat(0x01, 9000)), std::nullopt);
    // Length and capacity are both 0, and equal lengths already count as too long.
    EXPECT_EQ(Apply(DecompressZeroFF, {}, 0), std::nullopt);
    // A zero run may fill the area exactly, but not pass its end.
    EXPECT_EQ(Apply(DecompressZeroFF, Concat(Repeat(0x01, 8181), {0xFF, 11}))->size(), 8192u);
    EXPECT_EQ(Apply(DecompressZeroFF, Concat(Repeat(0x01, 8181), {0xFF, 12})), std::nullopt);
    // The body itself is only 8183 bytes and passes the length check, so it is the run that fails,
    // at 8181 + 254.
    EXPECT_EQ(Apply(DecompressZeroFF, Concat(Repeat(0x01, 8181), {0xFF, 0xFE})), std::nullopt);
}

TEST(ZeroRunCodec, EncodersCheckCapacity) {
    const struct {
        Codec encode;
        Bytes plain;
        // The encoded length. The encoder must succeed with exactly this capacity and fail with
        // one byte less, so unlike the decoders it may demand no spare room. The rows of 100
        // escape bytes are the worst case, where the output doubles.
        int exactSize;
    } cases[] = {
        {CompressZeroE0, {0x01, 0xE5}, 3},        {CompressZeroE0, Repeat(0, 30), 2},
        {CompressZeroE0, Repeat(0xE7, 100), 200}, {CompressZeroFF, {0x01, 0xFF}, 3},
        {CompressZeroFF, {0x01, 0x00, 0x00}, 3},  {CompressZeroFF, Concat({0x05}, Repeat(0, 10)), 3},
        {CompressZeroFF, Repeat(0xFF, 100), 200},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Apply(c.encode, c.plain, c.exactSize).has_value());
        EXPECT_EQ(Apply(c.encode, c.plain, c.exactSize - 1), std::nullopt);
    }
}

TEST(ZeroRunCodec, RandomDataAgainstReference) {
    // The seed is fixed, so each run draws the same data and a failing iteration number in the
    // trace can be reproduced.
    std::mt19937 rng(20240613);
    // Bytes drawn mostly from zeros and the escape ranges, where the codecs have their cases.
    const uint8_t pool[] = {0x00, 0x00, 0x00, 0x00, 0xE0, 0xE1, 0xEF, 0xF0, 0xFF, 0xFE, 0x01, 0x7F};
    auto randomBytes = [&](size_t maxLength) {
        Bytes b(rng() % (maxLength + 1));
        const bool longZeroRuns = rng() % 2 == 0;
        for (size_t i = 0; i < b.size(); i++) {
            // About half the bodies take this path, where seven of eight bytes are forced to zero.
            // That makes runs long enough to meet the splitting limits, which the pool alone would
            // rarely do.
            if (longZeroRuns && rng() % 8 != 0) {
                b[i] = 0;
            } else {
                b[i] = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : pool[rng() % sizeof(pool)];
            }
        }
        return b;
    };
    for (int iteration = 0; iteration < 1500; iteration++) {
        SCOPED_TRACE(iteration);
        const Bytes plain = randomBytes(4096);

        const Bytes refE0 = RefEncodeE0(plain);
        ASSERT_EQ(Apply(CompressZeroE0, plain), refE0);
        // The reference decoder gets the same input and capacity, so its spare-room rule has to
        // agree as well as its bytes.
        ASSERT_EQ(Apply(DecompressZeroE0, refE0), RefDecodeE0(refE0, kWorkArea));
        if (plain.size() < 8177) {
            ASSERT_EQ(Apply(DecompressZeroE0, refE0), plain);
        }
        const Bytes refFF = RefEncodeFF(plain);
        ASSERT_EQ(Apply(CompressZeroFF, plain), refFF);
        ASSERT_EQ(Apply(DecompressZeroFF, refFF), plain);

        // Arbitrary bodies, as a peer could send them: results and failures must agree.
        const Bytes body = randomBytes(3000);
        // A quarter of the rounds use a capacity of 0 to 599, often far below the body's size, so
        // running out of room is tested as well as broken escapes.
        const int capacity = rng() % 4 == 0 ? static_cast<int>(rng() % 600) : kWorkArea;
        // Two empty optionals compare equal, so both decoders must fail on the same bodies and
        // otherwise return the same bytes.
        ASSERT_EQ(Apply(DecompressZeroE0, body, capacity), RefDecodeE0(body, capacity));
        ASSERT_EQ(Apply(DecompressZeroFF, body, capacity), RefDecodeFF(body, capacity));
    }
}
