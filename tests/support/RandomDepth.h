// Randomised depth records for the tests that walk them two ways: tiny, NaN, -0 and infinite doubles,
// texts empty, short, filling their member, with bytes after their NUL, random padding, a few instruments
// that share keys, and their fields whole, cut short or longer than the record.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "datastruct/MemberDescribe.h"
#include "qrvfield/QrvData.h"
#include "qrvprotocol/WireBytes.h"

namespace test_support {

typedef CQRVMavoDepthMarketDataField TRandomDepth;

// Instruments of the records: short, of 40 and of 41 characters (the key keeps 40), and two that differ
// only after their NUL (one key).
const char* const kInstruments[] = {
    "IF2406",
    "au2412C560",
    "0123456789012345678901234567890123456789",
    "01234567890123456789012345678901234567890",
    "rb2501\0tail",
    "rb2501\0other",
};
const size_t kInstrumentLengths[] = {6, 10, 40, 41, 11, 12};
const int kTopics[] = {1, 7, 300};

class CRecordMaker {
public:
    explicit CRecordMaker(uint32_t seed) : m_random(seed) {}

    int Below(int n) { return static_cast<int>(m_random() % static_cast<uint32_t>(n)); }

    double Double() {
        const double values[] = {0.0,
                                 -0.0,
                                 1e-9,
                                 -1e-9,
                                 9.999999e-10,
                                 -5e-10,
                                 std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min(),
                                 DBL_MIN,
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 -std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::signaling_NaN(),
                                 DBL_MAX,
                                 3250.2};
        const int pick = Below(20);
        if (pick < 16) {
            return values[pick];
        }
        if (pick < 18) {
            return (static_cast<double>(m_random()) - 2147483648.0) / 1024.0;
        }
        uint64_t bits = (uint64_t(m_random()) << 32) | m_random();
        if (pick == 19) {
            bits |= 0x7FF0000000000000ull;  // NaN or infinity with any payload and sign
        }
        double value;
        memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Empty, short, filling the member less one, or filling it whole without a NUL; bytes after the NUL.
    void Text(char* text, int width) {
        const int shapes[] = {0, 1 + Below(width), width - 1, width};
        const int length = std::min(shapes[Below(4)], width);
        for (int i = 0; i < width; i++) {
            text[i] = static_cast<char>(1 + Below(255));
        }
        if (length < width) {
            text[length] = '\0';
            if (Below(2) == 0) {
                memset(text + length, 0, width - length);
            }
        }
    }

    // Every member random, the padding random too (only a plain-copy field carries it).
    TRandomDepth Record() {
        TRandomDepth record;
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
        for (size_t i = 0; i < sizeof record; i++) {
            bytes[i] = static_cast<unsigned char>(Below(3) == 0 ? 0 : m_random());
        }
        for (int i = 0; i < Describe().GetMemberCount(); i++) {
            const dravo_vbn::TMemberDescribe& member = Describe().GetMember(i);
            char* at = reinterpret_cast<char*>(&record) + member.StructOffset;
            if (member.MemberType == dravo_vbn::MT_DOUBLE) {
                const double value = Double();
                memcpy(at, &value, sizeof value);
            } else if (member.MemberType == dravo_vbn::MT_INT) {
                const int32_t value = static_cast<int32_t>(m_random());
                memcpy(at, &value, sizeof value);
            } else if (member.Size > 1) {
                Text(at, member.Size);
            }
        }
        const int instrument = Below(6);
        memset(record.InstrumentID, 0, sizeof record.InstrumentID);
        memcpy(record.InstrumentID, kInstruments[instrument], kInstrumentLengths[instrument]);
        return record;
    }

    // The record's whole stream form.
    static std::string Stream(const TRandomDepth& record) {
        std::string stream(Describe().GetStreamLength(), '\0');
        Describe().StructToStream(reinterpret_cast<const char*>(&record), &stream[0], false);
        return stream;
    }

    // A field of the record: its stream form (or its bytes, plain copy), mostly whole, at times cut short
    // or followed by more bytes than the record's.
    std::string Field(const TRandomDepth& record, bool plainCopy) {
        std::string data =
            plainCopy ? std::string(reinterpret_cast<const char*>(&record), sizeof record) : Stream(record);
        const int shape = Below(10);
        if (shape == 0) {
            data.resize(Below(static_cast<int>(data.size())));
        } else if (shape == 1) {
            data.append(1 + Below(20), '\x5A');
        }
        return dravo_vbn::test::FieldBytes(Describe().GetFieldID(), data);
    }

private:
    static const dravo_vbn::CFieldDescribe& Describe() { return CQRVMavoDepthMarketDataFieldDescribe; }
    std::mt19937 m_random;
};

// Two writers of a record from its whole stream form (a portable one and one for a processor's vector
// registers) write the same bytes and leave the same bytes, into records that start as the same garbage,
// for count random records.
typedef void (*TStreamWriter)(TRandomDepth* record, const char* stream);
inline ::testing::AssertionResult SameWrites(TStreamWriter portable, TStreamWriter wide, uint32_t seed,
                                             int count) {
    CRecordMaker maker(seed);
    for (int i = 0; i < count; i++) {
        const std::string stream = CRecordMaker::Stream(maker.Record());
        TRandomDepth expected;
        TRandomDepth actual;
        memset(static_cast<void*>(&expected), 0xC3, sizeof expected);
        memset(static_cast<void*>(&actual), 0xC3, sizeof actual);
        portable(&expected, stream.data());
        wide(&actual, stream.data());
        if (memcmp(&expected, &actual, sizeof actual) != 0) {
            return ::testing::AssertionFailure() << "record " << i << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace test_support
