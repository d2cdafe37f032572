/*
 * Checks market-data records and their descriptors against known bytes: the big-endian stream a
 * record packs into, the contents of a freshly constructed record, the GBK descriptions and the
 * text dump. The golden tests fill a record and pass it with its descriptor to one helper that
 * converts in both directions. The new-record test expands two .def lists into one block per
 * record type, so a type added to a list is covered without a new test but changes the expected
 * totals. The golden tests also depend on construction: members' unused tails and padding must
 * already be zero.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "datastruct/FieldDump.h"
#include "qrvfield/OldQrvData.h"
#include "qrvfield/QrvData.h"
#include "support/CatalogueEnvironment.h"

namespace {

using dravo_vbn::CFieldDescribe;

// The record's stream must equal the independently packed bytes, and decoding them must give back
// every member.
void ExpectGoldenStream(const CFieldDescribe& describe, const char* record, const char* expected,
                        int length) {
    // StructToStream is given no length, so the buffer sized from the argument has to match the
    // descriptor's own stream length first. A failure here leaves this helper only, not the
    // calling test.
    ASSERT_EQ(describe.GetStreamLength(), length);
    // Golden streams are mostly zero bytes, so the buffer starts as 0xee: a byte the packing skips
    // then differs from the expected zero instead of passing by luck.
    std::string stream(length, '\xee');
    describe.StructToStream(record, &stream[0], false);
    EXPECT_EQ(stream, std::string(expected, length));

    // The whole structure is compared, padding included. The decoded copy starts as zeros, so
    // padding that decoding leaves alone matches only because a constructed record has zero
    // padding too.
    std::string decoded(describe.GetStructSize(), '\0');
    describe.StreamToStruct(&decoded[0], expected, false);
    EXPECT_EQ(decoded, std::string(record, describe.GetStructSize()));
}

}  // namespace

// 1003 is 0x3eb and must appear as 00 00 03 eb. The text takes its full 81 bytes on the wire,
// zero-filled after the seven characters, which makes 4 + 81 = 85 bytes in all.
TEST(QrvGoldenStream, RspInfo) {
    CQRVMavoRspInfoField record;
    record.ErrorID = 1003;
    strcpy(record.ErrorMsg, "ErrorM1");
    const char expected[] =
        "\x00\x00\x03\xeb\x45\x72\x72\x6f\x72\x4d\x31\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00";
    // The array size is used because the stream has zero bytes inside, where strlen would stop at
    // once. One is subtracted for the terminator the compiler adds to the literal.
    ExpectGoldenStream(CQRVMavoRspInfoFieldDescribe, reinterpret_cast<const char*>(&record), expected,
                       sizeof(expected) - 1);
}

// Prices are IEEE doubles sent high byte first and volumes are two's complement: 200.5 gives 40 69
// 10 followed by zeros, and -2020 gives ff ff f8 1c. Members follow each other without gaps, so
// the second price starts at offset 12 and the stream is 24 bytes, whatever alignment the
// structure has in memory.
TEST(QrvGoldenStream, MarketDataBestPrice) {
    CQRVMavoMarketDataBestPriceField record;
    record.BidPrice1 = 200.5;
    record.BidVolume1 = -2020;
    record.AskPrice1 = 203.0;
    record.AskVolume1 = -2054;
    const char expected[] =
        "\x40\x69\x10\x00\x00\x00\x00\x00\xff\xff\xf8\x1c\x40\x69\x60\x00\x00\x00\x00\x00\xff\xff\xf7\xfa";
    ExpectGoldenStream(CQRVMavoMarketDataBestPriceFieldDescribe, reinterpret_cast<const char*>(&record),
                       expected, sizeof(expected) - 1);
}

// Each member gets a value of its own, so two members swapped or read from the wrong offset change
// the bytes. The strings are shorter than their members, which shows the zero fill: "Tradin0" is
// followed by two zeros to make nine bytes.
TEST(QrvGoldenStream, DepthMarketData) {
    CQRVMavoDepthMarketDataField record;
    strcpy(record.TradingDay, "Tradin0");
    strcpy(record.SettlementGroupID, "Settle1");
    record.SettlementID = 3037;
    record.PreSettlementPrice = 304.25;
    record.PreClosePrice = 305.5;
    record.PreOpenInterest = 306.75;
    record.PreDelta = 308.0;
    record.OpenPrice = 309.25;
    record.HighestPrice = 310.5;
    record.LowestPrice = 311.75;
    record.ClosePrice = 313.0;
    record.UpperLimitPrice = 314.25;
    record.LowerLimitPrice = 315.5;
    record.SettlementPrice = 316.75;
    record.CurrDelta = 318.0;
    record.LastPrice = 319.25;
    record.Volume = 3275;
    record.Turnover = 321.75;
    record.OpenInterest = 323.0;
    record.BidPrice1 = 324.25;
    record.BidVolume1 = 3343;
    record.AskPrice1 = 326.75;
    record.AskVolume1 = 3377;
    record.BidPrice2 = 329.25;
    record.BidVolume2 = 3411;
    record.BidPrice3 = 331.75;
    record.BidVolume3 = 3445;
    record.AskPrice2 = 334.25;
    record.AskVolume2 = 3479;
    record.AskPrice3 = 336.75;
    record.AskVolume3 = 3513;
    record.BidPrice4 = 339.25;
    record.BidVolume4 = 3547;
    record.BidPrice5 = 341.75;
    record.BidVolume5 = 3581;
    record.AskPrice4 = 344.25;
    record.AskVolume4 = 3615;
    record.AskPrice5 = 346.75;
    record.AskVolume5 = 3649;
    strcpy(record.InstrumentID, "Instru39");
    strcpy(record.UpdateTime, "Update40");
    // Negative values stand among the integers to check that the sign survives: -3700 becomes ff
    // ff f1 8c.
    record.UpdateMillisec = -3700;
    strcpy(record.ActionDay, "Action42");
    record.HisHighestPrice = 354.25;
    record.HisLowestPrice = 355.5;
    record.LatestVolume = -3768;
    record.InitVolume = 3785;
    record.ChangeVolume = -3802;
    record.BidImplyVolume = 3819;
    record.AskImplyVolume = -3836;
    record.AvgPrice = 363.0;
    record.ArbiType = 'Z';
    strcpy(record.InstrumentID_1, "Instru52");
    strcpy(record.InstrumentID_2, "Instru53");
    strcpy(record.InstrumentName, "Instru54");
    record.TotalBidVolume = -3938;
    record.TotalAskVolume = 3955;
    record.BandingUpperPrice = 371.75;
    record.BandingLowerPrice = 373.0;
    record.ReferencePrice = 374.25;
    strcpy(record.ExchangeID, "Exchan60");
    const char expected[] =
        "\x54\x72\x61\x64\x69\x6e\x30\x00\x00\x53\x65\x74\x74\x6c\x65\x31\x00\x00\x00\x00\x0b\xdd\x40\x73"
        "\x04\x00\x00\x00\x00\x00\x40\x73\x18\x00\x00\x00\x00\x00\x40\x73\x2c\x00\x00\x00\x00\x00\x40\x73"
        "\x40\x00\x00\x00\x00\x00\x40\x73\x54\x00\x00\x00\x00\x00\x40\x73\x68\x00\x00\x00\x00\x00\x40\x73"
        "\x7c\x00\x00\x00\x00\x00\x40\x73\x90\x00\x00\x00\x00\x00\x40\x73\xa4\x00\x00\x00\x00\x00\x40\x73"
        "\xb8\x00\x00\x00\x00\x00\x40\x73\xcc\x00\x00\x00\x00\x00\x40\x73\xe0\x00\x00\x00\x00\x00\x40\x73"
        "\xf4\x00\x00\x00\x00\x00\x00\x00\x0c\xcb\x40\x74\x1c\x00\x00\x00\x00\x00\x40\x74\x30\x00\x00\x00"
        "\x00\x00\x40\x74\x44\x00\x00\x00\x00\x00\x00\x00\x0d\x0f\x40\x74\x6c\x00\x00\x00\x00\x00\x00\x00"
        "\x0d\x31\x40\x74\x94\x00\x00\x00\x00\x00\x00\x00\x0d\x53\x40\x74\xbc\x00\x00\x00\x00\x00\x00\x00"
        "\x0d\x75\x40\x74\xe4\x00\x00\x00\x00\x00\x00\x00\x0d\x97\x40\x75\x0c\x00\x00\x00\x00\x00\x00\x00"
        "\x0d\xb9\x40\x75\x34\x00\x00\x00\x00\x00\x00\x00\x0d\xdb\x40\x75\x5c\x00\x00\x00\x00\x00\x00\x00"
        "\x0d\xfd\x40\x75\x84\x00\x00\x00\x00\x00\x00\x00\x0e\x1f\x40\x75\xac\x00\x00\x00\x00\x00\x00\x00"
        "\x0e\x41\x49\x6e\x73\x74\x72\x75\x33\x39\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x55\x70\x64\x61\x74"
        "\x65\x34\x30\x00\xff\xff\xf1\x8c\x41\x63\x74\x69\x6f\x6e\x34\x32\x00\x40\x76\x24\x00\x00\x00\x00"
        "\x00\x40\x76\x38\x00\x00\x00\x00\x00\xff\xff\xf1\x48\x00\x00\x0e\xc9\xff\xff\xf1\x26\x00\x00\x0e"
        "\xeb\xff\xff\xf1\x04\x40\x76\xb0\x00\x00\x00\x00\x00\x5a\x49\x6e\x73\x74\x72\x75\x35\x32\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x49\x6e\x73\x74\x72\x75\x35\x33\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x49\x6e\x73\x74\x72\x75\x35\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xf0\x9e\x00\x00\x0f"
        "\x73\x40\x77\x3c\x00\x00\x00\x00\x00\x40\x77\x50\x00\x00\x00\x00\x00\x40\x77\x64\x00\x00\x00\x00"
        "\x00\x45\x78\x63\x68\x61\x6e\x36\x30\x00\x00\x00";
    ExpectGoldenStream(CQRVMavoDepthMarketDataFieldDescribe, reinterpret_cast<const char*>(&record), expected,
                       sizeof(expected) - 1);
}

namespace {

// Bytes of a new record: all zero except the INT members with an initial value. The record is built
// over a buffer full of garbage so that padding left unwritten would show.
int CheckNewRecord(const char* bytes, const CFieldDescribe& describe) {
    // The expected image is built through the descriptor, by member name and offset, and then
    // compared with every byte of the structure. A wrong initial value, a wrong offset or
    // unwritten padding therefore all show. The return value counts the members that had a
    // non-zero initial value, for the caller to total.
    std::string expected(describe.GetStructSize(), '\0');
    int defaults = 0;
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        const dravo_vbn::TMemberDescribe& member = describe.GetMember(i);
        int32_t initial = 0;
        if (strcmp(member.Name, "DeliveryYear") == 0) {
            initial = 1900;
        } else if (strcmp(member.Name, "DeliveryMonth") == 0 || strcmp(member.Name, "LegMultiple") == 0) {
            initial = 1;
        }
        if (initial != 0) {
            // The four bytes copied next are right for an INT member only, so a member of the same
            // name but another type is reported here.
            EXPECT_EQ(member.MemberType, dravo_vbn::MT_INT) << member.Name;
            memcpy(&expected[member.StructOffset], &initial, sizeof initial);
            defaults++;
        }
    }
    // Both sides are strings of explicit length, because the images are full of zero bytes and a C
    // string comparison would end at the first.
    EXPECT_EQ(std::string(bytes, describe.GetStructSize()), expected) << describe.GetTypeName();
    return defaults;
}

}  // namespace

// The counts guard the test itself: without them an empty list, or a renamed member that no longer
// matches by name, could pass unnoticed.
TEST(QrvRecord, NewRecordIsZeroExceptTheThreeDefaults) {
    int defaults = 0;
    int records = 0;
// The buffer is an array of doubles to give the record eight-byte alignment, with its size rounded
// up: 85 bytes would need 11 doubles, 88 bytes. The type is named without parentheses after new,
// because an empty pair could make the language zero the storage first and hide a member that
// construction misses. RECORD_SCOPE is expanded only where the macro is used, so it may be defined
// further down.
#define QRV_FIELD_BEGIN(type, fieldId, description, structSize, streamLength)                           \
    {                                                                                                   \
        double buffer[(sizeof(RECORD_SCOPE type) + 7) / 8];                                             \
        memset(buffer, 0xa5, sizeof buffer);                                                            \
        RECORD_SCOPE type* record = new (buffer) RECORD_SCOPE type;                                     \
        defaults += CheckNewRecord(reinterpret_cast<const char*>(record), RECORD_SCOPE type##Describe); \
        records++;                                                                                      \
    }
// The lists also contain member and end entries; they expand to nothing because the descriptors
// supply the members at run time.
#define QRV_MEMBER(type, name, kind, width, secrecy, initial)
#define QRV_FIELD_END(type)
#define RECORD_SCOPE
#include "qrvfield/QrvData.def"
#undef RECORD_SCOPE
// The second pass uses the same block with a namespace prefix, so that both the record and its
// descriptor are the older layout rather than the current one of the same name.
#define RECORD_SCOPE old_field::
#include "qrvfield/OldQrvData.def"
#undef RECORD_SCOPE
#undef QRV_FIELD_BEGIN
#undef QRV_MEMBER
#undef QRV_FIELD_END
    // The total covers both lists together, so adding or removing a record in either one means
    // changing this number.
    EXPECT_EQ(records, 209);
    // DeliveryYear and DeliveryMonth in two instrument records, LegMultiple in two margin records.
    EXPECT_EQ(defaults, 6);

    // These checks read the members by name in the structure itself, independently of the offsets
    // in the descriptors that CheckNewRecord relies on.
    CQRVMavoRspInstrumentField instrument;
    EXPECT_EQ(instrument.DeliveryYear, 1900);
    EXPECT_EQ(instrument.DeliveryMonth, 1);
    CQRVMavoInstrumentStatusField status;
    EXPECT_EQ(status.DeliveryYear, 1900);
    EXPECT_EQ(status.DeliveryMonth, 1);
    CQRVMavoMarginCombinationLegField leg;
    EXPECT_EQ(leg.LegMultiple, 1);
    CQRVMavoRspQryMarginPrefParamField pref;
    EXPECT_EQ(pref.LegMultiple, 1);
}

// The expected text is spelled as byte escapes so that it doesn't depend on the encoding of this
// source. Each Chinese character takes two bytes in GBK, so four characters make eight, while
// Latin letters stay single bytes.
TEST(QrvRecord, DescriptionIsGbk) {
    struct TCase {
        const CFieldDescribe* describe;
        const char* gbk;
    };
    const TCase cases[] = {
        {&CQRVMavoRspInfoFieldDescribe, "\xcf\xec\xd3\xa6\xd0\xc5\xcf\xa2"},          // 响应信息
        {&CQRVMavoDepthMarketDataFieldDescribe, "\xc9\xee\xb6\xc8\xd0\xd0\xc7\xe9"},  // 深度行情
        {&CQRVMavoKoltSymbolFieldDescribe,
         "\x4b\x6f\x6c\x74\xb1\xea\xd6\xbe\xd0\xc5\xcf\xa2"},  // Kolt标志信息
        {&CQRVMavoMarketExchangeIDFieldDescribe,
         "\xd0\xd0\xc7\xe9\xcb\xf9\xca\xf4\xbd\xbb\xd2\xd7\xcb\xf9\x69\x64"},  // 行情所属交易所id
        // An older layout keeps the description of its current namesake.
        {&old_field::CQRVMavoReqUserLoginFieldDescribe, CQRVMavoReqUserLoginFieldDescribe.GetDescription()},
    };
    for (const TCase& c : cases) {
        EXPECT_STREQ(c.describe->GetDescription(), c.gbk) << c.describe->GetTypeName();
    }
}

namespace {

// Collects in memory what DumpField writes to a FILE, so tests can compare it as a string.
std::string Dump(const void* record, const CFieldDescribe& describe) {
    char* text = nullptr;
    size_t length = 0;
    FILE* file = open_memstream(&text, &length);
    dravo_vbn::DumpField(static_cast<const char*>(record), &describe, file);
    // Closing the stream flushes it and settles text and length; neither may be relied on before
    // this. The buffer then belongs to the caller, hence the free once it has been copied.
    fclose(file);
    std::string result(text, length);
    free(text);
    return result;
}

}  // namespace

// A secret member keeps its name and place in the dump and loses only its value, so the pairs
// after it still line up.
TEST(QrvRecord, DumpShowsSecretMembersEmpty) {
    CQRVMavoUserPasswordUpdateField update;
    strcpy(update.BrokerID, "9999");
    strcpy(update.UserID, "u1");
    strcpy(update.OldPassword, "old-secret");
    strcpy(update.NewPassword, "new-secret");
    EXPECT_EQ(Dump(&update, CQRVMavoUserPasswordUpdateFieldDescribe),
              "[CQRVMavoUserPasswordUpdateField,BrokerID,9999,UserID,u1,OldPassword,,NewPassword,]");

    CQRVMavoReqUserLoginField login;
    strcpy(login.UserID, "u1");
    strcpy(login.Password, "login-secret");
    strcpy(login.Authenticate2Password, "second-secret");
    std::string dumped = Dump(&login, CQRVMavoReqUserLoginFieldDescribe);
    EXPECT_NE(dumped.find(",UserID,u1,"), std::string::npos) << dumped;
    // The leading comma matters: without it the pattern would also match the tail of
    // Authenticate2Password and pass even if Password itself were shown.
    EXPECT_NE(dumped.find(",Password,,"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find(",Authenticate2Password,,"), std::string::npos) << dumped;
    // Both passwords set above contain this word, so the search catches either value wherever it
    // appears in the dump, not just behind its own name.
    EXPECT_EQ(dumped.find("secret"), std::string::npos) << dumped;
}
