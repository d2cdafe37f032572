/*
 * Checks the two operations on whole depth records, down to their raw bytes. The canonical form
 * clears padding and whatever follows a text's end, and turns tiny prices and negative zero into
 * plain 0, so equal records are equal byte for byte. The delta holds byte-wise differences that,
 * added to the old record, give the new one, except for the instrument, which it holds as plain
 * text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "testfront/DepthRecord.h"

namespace kesto_testfront {
namespace {

TEST(DepthRecordTest, CanonicalFormIsWhatAClientStores) {
    CQRVMavoDepthMarketDataField record;
    memset(static_cast<void*>(&record), 0xAB, sizeof record);  // padding and text tails included
    strcpy(record.InstrumentID, "kt2501");
    memset(record.UpdateTime, 'x', sizeof record.UpdateTime);  // no NUL at all
    // Below the limit and so cleared, while the 1e-9 of ClosePrice has to survive.
    record.LastPrice = 5e-10;
    record.OpenPrice = -0.0;
    record.ClosePrice = 1e-9;
    record.Volume = -3;
    record.ArbiType = '7';
    MakeCanonicalDepth(&record);

    EXPECT_STREQ(record.InstrumentID, "kt2501");
    for (size_t i = strlen("kt2501"); i < sizeof record.InstrumentID; i++) {
        EXPECT_EQ(record.InstrumentID[i], '\0') << i;
    }
    // A text that fills its whole array loses its last character to the NUL.
    EXPECT_EQ(std::string(record.UpdateTime), std::string(sizeof record.UpdateTime - 1, 'x'));
    EXPECT_EQ(record.LastPrice, 0.0);
    // -0.0 == 0.0 holds, so only the sign bit shows whether the negative zero was replaced.
    EXPECT_FALSE(std::signbit(record.OpenPrice));
    EXPECT_EQ(record.ClosePrice, 1e-9);
    EXPECT_EQ(record.Volume, -3);
    EXPECT_EQ(record.ArbiType, '7');
    // Padding: the byte after SettlementGroupID's 9 bytes and before the aligned SettlementID.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    const size_t gap =
        offsetof(CQRVMavoDepthMarketDataField, SettlementGroupID) + sizeof record.SettlementGroupID;
    // Without a real gap the byte checked next would belong to SettlementID.
    ASSERT_LT(gap, offsetof(CQRVMavoDepthMarketDataField, SettlementID));
    EXPECT_EQ(bytes[gap], 0);
}

TEST(DepthRecordTest, DeltaIsByteWiseWithoutCarryAndCarriesTheInstrumentInClear) {
    CQRVMavoDepthMarketDataField from;
    CQRVMavoDepthMarketDataField to;
    strcpy(from.InstrumentID, "kt2501");
    strcpy(to.InstrumentID, "kt2501");
    from.Volume = 0x000000FF;
    to.Volume = 0x00000100;
    to.LastPrice = 3.5;
    CQRVMavoDepthMarketDataField delta;
    MakeDepthDelta(from, to, &delta);

    unsigned char volume[4];
    memcpy(volume, &delta.Volume, sizeof volume);
    // Little-endian: FF -> 00 takes 0x01, 00 -> 01 takes 0x01; no carry from the first byte to the next.
    EXPECT_EQ(volume[0], 0x01);
    EXPECT_EQ(volume[1], 0x01);
    EXPECT_EQ(volume[2], 0x00);
    EXPECT_STREQ(delta.InstrumentID, "kt2501");
    // A field equal in both records gives zero bytes.
    EXPECT_EQ(delta.TradingDay[0], '\0');

    unsigned char sum[sizeof from];
    memcpy(sum, &from, sizeof sum);
    const unsigned char* add = reinterpret_cast<const unsigned char*>(&delta);
    for (size_t i = 0; i < sizeof sum; i++) {
        // The cast drops the carry, as the delta expects: FF + 01 gives 00, and the next byte 00 +
        // 01 gives 01, which together make 0x00000100.
        sum[i] = static_cast<unsigned char>(sum[i] + add[i]);
    }
    // The loop added the instrument's text to itself ('k', 0x6B, became 0xD6), so it is
    // overwritten with the delta's plain copy before the comparison.
    memcpy(sum + offsetof(CQRVMavoDepthMarketDataField, InstrumentID), delta.InstrumentID,
           sizeof delta.InstrumentID);
    EXPECT_EQ(memcmp(sum, &to, sizeof sum), 0);
}

}  // namespace
}  // namespace kesto_testfront
