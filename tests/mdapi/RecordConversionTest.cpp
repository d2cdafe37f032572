// The exported records are filled member by member from the catalogue's records, and the login and logout
// requests the other way: every text ends within its member and every byte not filled is zero.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mdapi/KestoMdFieldConvert.h"

namespace {

// Source records start as garbage, so that a byte the conversion should not carry shows.
template <typename T>
void FillGarbage(T* record) {
    // The value is not zero, so a byte that the conversion leaves unwritten, or carries over by
    // mistake, differs from the zero the expected record holds there. The cast to void pointer
    // tells the compiler that overwriting the raw bytes of a record is intended.
    memset(static_cast<void*>(record), 0xA5, sizeof *record);
}

// Basis of the expected records. memset also clears padding, which initialising the members one by
// one need not do, and SameBytes compares padding too.
template <typename T>
T Zeroed() {
    T record;
    memset(static_cast<void*>(&record), 0, sizeof record);
    return record;
}

// Writes the text and its NUL and leaves the bytes behind them as they were: garbage in a source
// record, zero in an expected one.
template <size_t N>
void SetText(char (&member)[N], const std::string& text) {
    // The NUL needs a byte too: a 9-byte member takes at most 8 characters, such as "20250115". A
    // failed ASSERT leaves just this function, so the calling test runs on, already marked as
    // failed.
    ASSERT_LT(text.size(), N);
    memcpy(member, text.c_str(), text.size() + 1);
}

// A text that fills the whole member, no NUL.
template <size_t N>
void FillText(char (&member)[N], char c) {
    memset(member, c, N);
}

// A member's text, whether or not it ends in a NUL within the member.
template <size_t N>
std::string Text(const char (&member)[N]) {
    // strnlen stops at N, so a member without a NUL gives N characters and the next member is not
    // read.
    return std::string(member, strnlen(member, N));
}

// Compares the whole memory of two records, with padding and the bytes behind each NUL. Both sides
// must therefore have every byte set: the expected one by Zeroed, the other by the conversion
// under test.
template <typename T>
bool SameBytes(const T& a, const T& b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// Every number differs from every other, so a member copied from the wrong source shows. The exported and
// the catalogue's depth records name their numbers alike.
template <typename Depth>
void SetDepthNumbers(Depth* record) {
    // Halves are exact in binary floating point, so equal values have equal bytes and no rounding
    // disturbs the comparison. None of the numbers is zero, so a member that the conversion leaves
    // out shows as well.
    record->LastPrice = 1.5;
    record->PreSettlementPrice = 2.5;
    record->PreClosePrice = 3.5;
    record->PreOpenInterest = 4.5;
    record->OpenPrice = 5.5;
    record->HighestPrice = 6.5;
    record->LowestPrice = 7.5;
    record->Volume = 8;
    record->Turnover = 9.5;
    record->OpenInterest = 10.5;
    record->ClosePrice = 11.5;
    record->SettlementPrice = 12.5;
    record->UpperLimitPrice = 13.5;
    record->LowerLimitPrice = 14.5;
    record->PreDelta = 15.5;
    record->CurrDelta = 16.5;
    record->UpdateMillisec = 17;
    record->BidPrice1 = 18.5;
    record->BidVolume1 = 19;
    record->AskPrice1 = 20.5;
    record->AskVolume1 = 21;
    record->BidPrice2 = 22.5;
    record->BidVolume2 = 23;
    record->AskPrice2 = 24.5;
    record->AskVolume2 = 25;
    record->BidPrice3 = 26.5;
    record->BidVolume3 = 27;
    record->AskPrice3 = 28.5;
    record->AskVolume3 = 29;
    record->BidPrice4 = 30.5;
    record->BidVolume4 = 31;
    record->AskPrice4 = 32.5;
    record->AskVolume4 = 33;
    record->BidPrice5 = 34.5;
    record->BidVolume5 = 35;
    record->AskPrice5 = 36.5;
    record->AskVolume5 = 37;
    record->AvgPrice = 38.5;
}

// Source and expected record get the same texts and numbers, one over garbage and the other over
// zeros. What the test does not set in the source stays garbage, and must not turn up in the
// result.
TEST(RecordConversionTest, DepthMarketDataCarriesEveryMemberAndNothingElse) {
    CQRVMavoDepthMarketDataField source;
    FillGarbage(&source);
    SetText(source.TradingDay, "20250115");
    SetText(source.InstrumentID, "kt2501");
    SetText(source.ExchangeID, "KEX");
    SetText(source.UpdateTime, "09:30:01");
    // One day later than TradingDay, so that mixing up the two dates shows.
    SetText(source.ActionDay, "20250116");
    SetDepthNumbers(&source);

    CKestoQrvcDepthMarketDataField expected = Zeroed<CKestoQrvcDepthMarketDataField>();
    SetText(expected.TradingDay, "20250115");
    SetText(expected.InstrumentID, "kt2501");
    SetText(expected.ExchangeID, "KEX");
    // The exported record holds the instrument twice: this member is expected to repeat the
    // source's InstrumentID.
    SetText(expected.ExchangeInstrumentID, "kt2501");
    SetText(expected.UpdateTime, "09:30:01");
    SetText(expected.ActionDay, "20250116");
    SetDepthNumbers(&expected);

    CKestoQrvcDepthMarketDataField converted;
    // With garbage in the target, the test passes only if the conversion itself clears what it
    // does not fill.
    FillGarbage(&converted);
    ConvertRecord(source, &converted);
    // Padding and the bytes after each text's end included.
    EXPECT_TRUE(SameBytes(converted, expected));
}

// Texts that fill their member arrive at the narrower width, without a NUL when that fills the target.
TEST(RecordConversionTest, FullWidthTextsEndWithinTheTarget) {
    // Just the members filled here are checked, so the rest of the record is left as declared.
    CQRVMavoDepthMarketDataField depth;
    FillText(depth.InstrumentID, 'I');
    FillText(depth.ExchangeID, 'E');
    FillText(depth.TradingDay, 'T');
    CKestoQrvcDepthMarketDataField exported;
    ConvertRecord(depth, &exported);
    // One source text serves both instrument members, and each must be cut to the same 31
    // characters. A conversion that ran past a member would read or write its neighbour.
    EXPECT_EQ(Text(exported.InstrumentID), std::string(31, 'I'));
    EXPECT_EQ(Text(exported.ExchangeInstrumentID), std::string(31, 'I'));
    EXPECT_EQ(Text(exported.ExchangeID), std::string(9, 'E'));
    EXPECT_EQ(Text(exported.TradingDay), std::string(9, 'T'));

    CQRVMavoRspUserLoginField login;
    FillText(login.TradingSystemName, 'S');
    FillText(login.UserID, 'U');
    CKestoQrvcRspUserLoginField exportedLogin;
    ConvertRecord(login, &exportedLogin);
    // The name of the member changes on the way, from TradingSystemName to SystemName, but its 41
    // characters do not.
    EXPECT_EQ(Text(exportedLogin.SystemName), std::string(41, 'S'));
    EXPECT_EQ(Text(exportedLogin.UserID), std::string(16, 'U'));

    CQRVMavoRspInfoField info;
    FillText(info.ErrorMsg, 'M');
    CKestoQrvcRspInfoField exportedInfo;
    ConvertRecord(info, &exportedInfo);
    EXPECT_EQ(Text(exportedInfo.ErrorMsg), std::string(81, 'M'));

    CQRVMavoSpecificInstrumentField instrument;
    FillText(instrument.InstrumentID, 'X');
    CKestoQrvcSpecificInstrumentField exportedInstrument;
    ConvertRecord(instrument, &exportedInstrument);
    EXPECT_EQ(Text(exportedInstrument.InstrumentID), std::string(31, 'X'));
}

// Takes the four reply records in turn through the same steps: a source of garbage with some
// members set, an expected record built over zeros, then a comparison of all bytes.
TEST(RecordConversionTest, RepliesCarryTheirMembersAndZeroTheRest) {
    CQRVMavoRspUserLoginField login;
    FillGarbage(&login);
    SetText(login.TradingDay, "20250115");
    SetText(login.LoginTime, "09:00:00");
    SetText(login.BrokerID, "broker");
    SetText(login.UserID, "user");
    SetText(login.TradingSystemName, "trading system");
    CKestoQrvcRspUserLoginField expectedLogin = Zeroed<CKestoQrvcRspUserLoginField>();
    SetText(expectedLogin.TradingDay, "20250115");
    SetText(expectedLogin.LoginTime, "09:00:00");
    SetText(expectedLogin.BrokerID, "broker");
    SetText(expectedLogin.UserID, "user");
    SetText(expectedLogin.SystemName, "trading system");
    CKestoQrvcRspUserLoginField exportedLogin;
    FillGarbage(&exportedLogin);
    ConvertRecord(login, &exportedLogin);
    // ReservedTail included.
    EXPECT_TRUE(SameBytes(exportedLogin, expectedLogin));

    CQRVMavoRspUserLogoutField logout;
    FillGarbage(&logout);
    SetText(logout.BrokerID, "broker");
    SetText(logout.UserID, "user");
    CKestoQrvcUserLogoutField expectedLogout = Zeroed<CKestoQrvcUserLogoutField>();
    SetText(expectedLogout.BrokerID, "broker");
    SetText(expectedLogout.UserID, "user");
    // This target is not filled first, yet all of its bytes are compared, so the conversion may
    // not rely on the caller to clear it.
    CKestoQrvcUserLogoutField exportedLogout;
    ConvertRecord(logout, &exportedLogout);
    EXPECT_TRUE(SameBytes(exportedLogout, expectedLogout));

    CQRVMavoRspInfoField info;
    FillGarbage(&info);
    // A negative number, so that a change of sign or width on the way would show.
    info.ErrorID = -17;
    SetText(info.ErrorMsg, "\xb4\xed\xce\xf3");  // GBK, passed on as it is
    CKestoQrvcRspInfoField expectedInfo = Zeroed<CKestoQrvcRspInfoField>();
    expectedInfo.ErrorID = -17;
    SetText(expectedInfo.ErrorMsg, "\xb4\xed\xce\xf3");
    CKestoQrvcRspInfoField exportedInfo;
    // The 4 bytes of ErrorID and the 81 of ErrorMsg end at byte 85, and alignment rounds the
    // record up to 88. Garbage in the target makes those last three bytes count.
    FillGarbage(&exportedInfo);
    ConvertRecord(info, &exportedInfo);
    // The three bytes of padding included.
    EXPECT_TRUE(SameBytes(exportedInfo, expectedInfo));

    CQRVMavoSpecificInstrumentField instrument;
    FillGarbage(&instrument);
    SetText(instrument.InstrumentID, "kt2502");
    CKestoQrvcSpecificInstrumentField expectedInstrument = Zeroed<CKestoQrvcSpecificInstrumentField>();
    SetText(expectedInstrument.InstrumentID, "kt2502");
    CKestoQrvcSpecificInstrumentField exportedInstrument;
    ConvertRecord(instrument, &exportedInstrument);
    EXPECT_TRUE(SameBytes(exportedInstrument, expectedInstrument));
}

// A login as an application may hand it over: the texts are set, while ReservedInfo and the bytes
// behind each NUL are garbage. LoginRequestFillsTheTradingSystemRecord repeats these texts in its
// expected record, so change both together.
CKestoQrvcReqUserLoginField ApplicationLogin() {
    CKestoQrvcReqUserLoginField login;
    FillGarbage(&login);
    SetText(login.TradingDay, "20250115");
    SetText(login.BrokerID, "broker");
    SetText(login.UserID, "user");
    SetText(login.Password, "secret");
    SetText(login.UserProductInfo, "product");
    SetText(login.InterfaceProductInfo, "interface");
    SetText(login.ProtocolInfo, "protocol");
    SetText(login.MacAddress, "00:11:22:33:44:55");
    SetText(login.IPAddress, "192.0.2.1");
    return login;
}

// Converts the same login twice, with different contents in ReservedInfo, and expects the same
// bytes both times.
TEST(RecordConversionTest, LoginRequestFillsTheTradingSystemRecord) {
    CQRVMavoReqUserLoginField expected = Zeroed<CQRVMavoReqUserLoginField>();
    SetText(expected.TradingDay, "20250115");
    SetText(expected.BrokerID, "broker");
    SetText(expected.UserID, "user");
    SetText(expected.Password, "secret");
    SetText(expected.UserProductInfo, "product");
    SetText(expected.InterfaceProductInfo, "interface");
    SetText(expected.ProtocolInfo, "protocol");
    SetText(expected.MacAddress, "00:11:22:33:44:55");
    SetText(expected.IPAddress, "192.0.2.1");

    CKestoQrvcReqUserLoginField login = ApplicationLogin();
    CQRVMavoReqUserLoginField converted;
    FillGarbage(&converted);
    ConvertRecord(login, &converted);
    // DataCenterID, UserProductFileSize, Authenticate2Type, Authenticate2Password and TerminalCode zero.
    EXPECT_TRUE(SameBytes(converted, expected));

    // ReservedInfo is never read.
    FillText(login.ReservedInfo, 'R');
    // ReservedInfo held 0xA5 bytes in the first conversion and holds 'R' now. Had any of it been
    // carried over, at least one of the two results would differ from the expected record.
    CQRVMavoReqUserLoginField again;
    ConvertRecord(login, &again);
    EXPECT_TRUE(SameBytes(again, expected));
}

// An 11-byte product text without its NUL is read no further than its member and arrives whole in the
// wider target; nothing of the neighbouring members is carried into it.
TEST(RecordConversionTest, LoginProductTextsAreReadWithinTheirMember) {
    CKestoQrvcReqUserLoginField login = ApplicationLogin();
    // Each member gets a letter of its own, so text that ran on into a neighbour would show as a
    // foreign letter.
    FillText(login.UserProductInfo, 'P');
    FillText(login.InterfaceProductInfo, 'Q');
    FillText(login.ProtocolInfo, 'R');
    FillText(login.Password, 'W');
    CQRVMavoReqUserLoginField converted;
    ConvertRecord(login, &converted);
    // Built with the full size of the member instead of through Text, which would stop at the
    // first NUL. All 41 bytes are compared: 11 letters and then 30 zeros.
    EXPECT_EQ(std::string(converted.UserProductInfo, sizeof converted.UserProductInfo),
              std::string(11, 'P') + std::string(30, '\0'));
    EXPECT_EQ(std::string(converted.InterfaceProductInfo, sizeof converted.InterfaceProductInfo),
              std::string(11, 'Q') + std::string(30, '\0'));
    EXPECT_EQ(std::string(converted.ProtocolInfo, sizeof converted.ProtocolInfo),
              std::string(11, 'R') + std::string(30, '\0'));
    // Same width on both sides: the whole member.
    EXPECT_EQ(Text(converted.Password), std::string(41, 'W'));
}

// The user fills its member without a NUL while the broker is shorter, so one record covers both
// the full and the partly filled text.
TEST(RecordConversionTest, LogoutRequestFillsTheTradingSystemRecord) {
    CKestoQrvcUserLogoutField logout;
    FillGarbage(&logout);
    SetText(logout.BrokerID, "broker");
    FillText(logout.UserID, 'U');
    CQRVMavoReqUserLogoutField expected = Zeroed<CQRVMavoReqUserLogoutField>();
    SetText(expected.BrokerID, "broker");
    // Written with memset since SetText would add a NUL. The 16 letters are the whole text, and
    // what follows them in the record stays zero from Zeroed.
    memset(expected.UserID, 'U', 16);
    CQRVMavoReqUserLogoutField converted;
    ConvertRecord(logout, &converted);
    EXPECT_TRUE(SameBytes(converted, expected));
}

}  // namespace
