// The adapter forwards each interface call to the user API and hands exactly its nine callbacks on to the
// application, as exported records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mdapi/FakeUserApi.h"
#include "mdapi/KestoMduserApiImpl.h"
#include "support/VirtualSlot.h"

namespace {

using mdapi_test::CFakeUserApi;

// Logs every callback with its scalar arguments and whether each record came; keeps the last records.
class CRecordingMdSpi : public CKestoQrvcMdSpi {
public:
    virtual ~CRecordingMdSpi() {}

    void OnFrontConnected() override { calls.push_back("OnFrontConnected"); }
    void OnFrontDisconnected(int reason) override {
        calls.push_back("OnFrontDisconnected " + std::to_string(reason));
    }
    void OnHeartBeatWarning(int timeLapse) override {
        calls.push_back("OnHeartBeatWarning " + std::to_string(timeLapse));
    }
    // Keeps a copy of the record, since the pointer is only an argument of this call and the tests
    // compare fields after the callback has returned.
    void OnRspUserLogin(CKestoQrvcRspUserLoginField* record, CKestoQrvcRspInfoField* info, int requestID,
                        bool isLast) override {
        Keep(record, &login);
        calls.push_back("OnRspUserLogin" + Describe(record, info, requestID, isLast));
    }
    void OnRspUserLogout(CKestoQrvcUserLogoutField* record, CKestoQrvcRspInfoField* info, int requestID,
                         bool isLast) override {
        Keep(record, &logout);
        calls.push_back("OnRspUserLogout" + Describe(record, info, requestID, isLast));
    }
    // An error reply has no record of its own, so the information record stands for both: the
    // entry reads "record info" when it came and "null null" when it did not.
    void OnRspError(CKestoQrvcRspInfoField* info, int requestID, bool isLast) override {
        calls.push_back("OnRspError" + Describe(info, info, requestID, isLast));
    }
    void OnRspSubMarketData(CKestoQrvcSpecificInstrumentField* record, CKestoQrvcRspInfoField* info,
                            int requestID, bool isLast) override {
        Keep(record, &instrument);
        calls.push_back("OnRspSubMarketData" + Describe(record, info, requestID, isLast));
    }
    // Shares the kept instrument with the subscribe reply, so a later reply of either kind
    // overwrites it; the name in the log tells the two apart.
    void OnRspUnSubMarketData(CKestoQrvcSpecificInstrumentField* record, CKestoQrvcRspInfoField* info,
                              int requestID, bool isLast) override {
        Keep(record, &instrument);
        calls.push_back("OnRspUnSubMarketData" + Describe(record, info, requestID, isLast));
    }
    // Logged although no test expects it, so that a reserved callback reaching the application
    // would show up as an extra entry in the compared log.
    void OnRspSubscribeReserved(CKestoQrvcSpecificInstrumentField*, CKestoQrvcRspInfoField*, int,
                                bool) override {
        calls.push_back("OnRspSubscribeReserved");
    }
    void OnRspUnSubscribeReserved(CKestoQrvcSpecificInstrumentField*, CKestoQrvcRspInfoField*, int,
                                  bool) override {
        calls.push_back("OnRspUnSubscribeReserved");
    }
    // Market data comes without an information record, request number or last flag, so the entry
    // says just whether a record came.
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField* record) override {
        Keep(record, &depth);
        calls.push_back(std::string("OnRtnDepthMarketData") + (record != nullptr ? " record" : " null"));
    }

    // One entry per callback in order of arrival; the tests compare the whole list, so an extra,
    // missing or reordered callback fails them.
    std::vector<std::string> calls;
    // Filled by Describe for every reply that carries an information record; a reply without one
    // leaves the previous values here.
    CKestoQrvcRspInfoField info{};
    CKestoQrvcRspUserLoginField login{};
    CKestoQrvcUserLogoutField logout{};
    CKestoQrvcSpecificInstrumentField instrument{};
    CKestoQrvcDepthMarketDataField depth{};

private:
    // Copies the record by value into the member; a null record leaves the member as it was, so a
    // kept record alone does not prove that the latest callback brought one. The log entry does.
    template <typename T>
    static void Keep(const T* record, T* kept) {
        if (record != nullptr) {
            *kept = *record;
        }
    }
    // " record|null info|null <requestID> last|more"
    std::string Describe(const void* record, CKestoQrvcRspInfoField* rspInfo, int requestID, bool isLast) {
        // Storing the information record here spares each reply callback a Keep of its own, and is
        // why this helper cannot be static.
        Keep(rspInfo, &info);
        return std::string(record != nullptr ? " record" : " null") +
               (rspInfo != nullptr ? " info" : " null") + " " + std::to_string(requestID) +
               (isLast ? " last" : " more");
    }
};

// Puts the adapter between a fake user API below and a recording application above. The
// application is not registered here: a test that wants callbacks calls RegisterSpi itself.
class AdapterTest : public ::testing::Test {
protected:
    // Constructing the adapter already logs a "RegisterSpi" on the fake; clearing the log lets
    // each test compare just the calls it makes itself.
    AdapterTest() : adapter(new CKestoMduserApiImpl(&userApi)) { userApi.calls.clear(); }
    // Runs before the members are destroyed, so the fake and the application still exist while the
    // adapter is released. A test that releases the adapter itself must set the pointer to null,
    // or it would be released twice.
    ~AdapterTest() override {
        if (adapter != nullptr) {
            adapter->Release();
        }
    }
    // The user API's view of its callback object.
    CMavoQrvcUserSpi* UserSpi() { return userApi.spi; }

    // Declared before the adapter because the adapter's constructor calls into it.
    CFakeUserApi userApi;
    CKestoQrvcMdApi* adapter;
    CRecordingMdSpi application;
};

TEST_F(AdapterTest, BecomesTheUserApisCallbackObject) {
    // Uses a fake of its own because the fixture has already cleared the registration from the log
    // of the shared one.
    CFakeUserApi other;
    CKestoMduserApiImpl* made = new CKestoMduserApiImpl(&other);
    EXPECT_EQ(other.calls, std::vector<std::string>{"RegisterSpi"});
    // The adapter converts to both the exported API class and the callback class, and those base
    // parts may lie at different addresses; the cast gives the address of the callback part, which
    // is what the fake was handed.
    EXPECT_EQ(other.spi, static_cast<CMavoQrvcUserSpi*>(made));
    made->Release();
    EXPECT_EQ(other.calls, (std::vector<std::string>{"RegisterSpi", "Release"}));
}

TEST_F(AdapterTest, ForwardsEachCallAndItsResult) {
    // A result that the adapter would hardly give by itself, so finding it in the return values
    // shows that they come from the user API.
    userApi.result = -3;
    // Arrays rather than literals, since a string literal does not convert to a plain char
    // pointer.
    char front[] = "tcp://127.0.0.1:1";
    char nameServer[] = "tcp://127.0.0.1:2";
    char userInfo[] = "info";
    char first[] = "kt2501";
    char second[] = "kt2502";
    char* instruments[] = {first, second};
    adapter->Init();
    adapter->RegisterFront(front);
    adapter->RegisterNameServer(nameServer, userInfo);
    EXPECT_EQ(adapter->Join(), -3);
    EXPECT_EQ(adapter->GetTradingDay(), userApi.tradingDay);
    EXPECT_EQ(adapter->SubscribeMarketData(instruments, 2), -3);
    // Passes a count of 1 with an array of two, so the log must name kt2501 alone: the count
    // decides, not the array.
    EXPECT_EQ(adapter->UnSubscribeMarketData(instruments, 1), -3);
    EXPECT_EQ(userApi.calls, (std::vector<std::string>{"Init 0", "RegisterFront tcp://127.0.0.1:1",
                                                       "RegisterNameServer tcp://127.0.0.1:2 info", "Join",
                                                       "GetTradingDay", "SubscribeMarketData kt2501 kt2502",
                                                       "UnSubscribeMarketData kt2501"}));
}

TEST_F(AdapterTest, LoginAndLogoutGoAsTradingSystemRecords) {
    userApi.result = -2;
    CKestoQrvcReqUserLoginField login{};
    strcpy(login.BrokerID, "broker");
    strcpy(login.UserID, "user");
    strcpy(login.Password, "secret");
    strcpy(login.UserProductInfo, "product");
    EXPECT_EQ(adapter->ReqUserLogin(&login, 41), -2);
    EXPECT_STREQ(userApi.login.BrokerID, "broker");
    EXPECT_STREQ(userApi.login.UserID, "user");
    EXPECT_STREQ(userApi.login.Password, "secret");
    EXPECT_STREQ(userApi.login.UserProductInfo, "product");

    // Uses other texts than the login above, so values left over from that request could not
    // satisfy the logout checks.
    CKestoQrvcUserLogoutField logout{};
    strcpy(logout.BrokerID, "broker2");
    strcpy(logout.UserID, "user2");
    EXPECT_EQ(adapter->ReqUserLogout(&logout, 42), -2);
    EXPECT_STREQ(userApi.logout.BrokerID, "broker2");
    EXPECT_STREQ(userApi.logout.UserID, "user2");
    EXPECT_EQ(userApi.calls, (std::vector<std::string>{"ReqUserLogin 41", "ReqUserLogout 42"}));
}

// A missing request record is refused before it reaches the user API.
TEST_F(AdapterTest, MissingRequestRecordIsRefused) {
    EXPECT_EQ(adapter->ReqUserLogin(nullptr, 1), -1);
    EXPECT_EQ(adapter->ReqUserLogout(nullptr, 2), -1);
    // The empty log is what shows that the -1 was given by the adapter itself.
    EXPECT_TRUE(userApi.calls.empty());
}

TEST_F(AdapterTest, ReservedOperationsDoNothing) {
    char reserved[] = "tcp://127.0.0.1:3";
    char first[] = "kt2501";
    char* instruments[] = {first};
    // Makes a forwarded call recognisable by its result too: it would return -1, where the
    // adapter's own answer is 0.
    userApi.result = -1;
    adapter->RegisterReserved(reserved);
    EXPECT_EQ(adapter->SubscribeReserved(instruments, 1), 0);
    EXPECT_EQ(adapter->UnSubscribeReserved(instruments, 1), 0);
    EXPECT_TRUE(userApi.calls.empty());
}

TEST_F(AdapterTest, ReleaseEndsTheUserApiOnce) {
    adapter->Release();
    // Keeps the fixture's destructor from releasing the adapter again. The log belongs to the
    // fake, which is a member of the fixture, so it can still be read below.
    adapter = nullptr;
    EXPECT_EQ(userApi.calls, std::vector<std::string>{"Release"});
}

TEST_F(AdapterTest, CallbacksReachTheApplicationAsExportedRecords) {
    // Must come before the callbacks are raised, as nothing is passed on while no application is
    // registered.
    adapter->RegisterSpi(&application);
    CMavoQrvcUserSpi* spi = UserSpi();

    CQRVMavoRspInfoField info;
    info.ErrorID = 7;
    strcpy(info.ErrorMsg, "failed");
    CQRVMavoRspUserLoginField login;
    strcpy(login.UserID, "user");
    strcpy(login.TradingSystemName, "system");
    CQRVMavoRspUserLogoutField logout;
    strcpy(logout.BrokerID, "broker");
    CQRVMavoSpecificInstrumentField instrument;
    strcpy(instrument.InstrumentID, "kt2503");
    CQRVMavoDepthMarketDataField depth;
    strcpy(depth.InstrumentID, "kt2504");
    // 12.25 has an exact binary form, so the check below can compare for equality without a
    // tolerance.
    depth.LastPrice = 12.25;

    spi->OnFrontConnected();
    // 0x1001 is 4096 + 1, which the log shows in decimal as 4097.
    spi->OnFrontDisconnected(0x1001);
    spi->OnHeartBeatWarning(9);
    spi->OnRspUserLogin(&login, &info, 11, true);
    EXPECT_STREQ(application.login.UserID, "user");
    // The member is called TradingSystemName in the user API's record and SystemName in the
    // exported one, so this checks a pairing that equal names would not give.
    EXPECT_STREQ(application.login.SystemName, "system");
    EXPECT_EQ(application.info.ErrorID, 7);
    EXPECT_STREQ(application.info.ErrorMsg, "failed");
    // Comes without an information record, which must reach the application as null and not as an
    // empty record.
    spi->OnRspUserLogout(&logout, nullptr, 12, false);
    EXPECT_STREQ(application.logout.BrokerID, "broker");
    spi->OnRspError(&info, 13, true);
    spi->OnRspSubMarketData(&instrument, &info, 14, false);
    EXPECT_STREQ(application.instrument.InstrumentID, "kt2503");
    spi->OnRspUnSubMarketData(&instrument, nullptr, 15, true);
    spi->OnRtnDepthMarketData(&depth);
    EXPECT_STREQ(application.depth.InstrumentID, "kt2504");
    // Only InstrumentID was set above; the exported record carries that same text in both members.
    EXPECT_STREQ(application.depth.ExchangeInstrumentID, "kt2504");
    EXPECT_EQ(application.depth.LastPrice, 12.25);

    EXPECT_EQ(application.calls,
              (std::vector<std::string>{
                  "OnFrontConnected", "OnFrontDisconnected 4097", "OnHeartBeatWarning 9",
                  "OnRspUserLogin record info 11 last", "OnRspUserLogout record null 12 more",
                  "OnRspError record info 13 last", "OnRspSubMarketData record info 14 more",
                  "OnRspUnSubMarketData record null 15 last", "OnRtnDepthMarketData record"}));
}

// Replies that carry no record of their kind, or no information record, give null pointers.
TEST_F(AdapterTest, MissingRecordsArriveAsNull) {
    adapter->RegisterSpi(&application);
    CMavoQrvcUserSpi* spi = UserSpi();
    // Each call has its own request number, 21 to 25, which ties every log entry to the call that
    // caused it.
    spi->OnRspSubMarketData(nullptr, nullptr, 21, true);
    spi->OnRspUnSubMarketData(nullptr, nullptr, 22, true);
    spi->OnRspError(nullptr, 23, true);
    spi->OnRspUserLogin(nullptr, nullptr, 24, true);
    spi->OnRspUserLogout(nullptr, nullptr, 25, true);
    spi->OnRtnDepthMarketData(nullptr);
    EXPECT_EQ(application.calls,
              (std::vector<std::string>{"OnRspSubMarketData null null 21 last",
                                        "OnRspUnSubMarketData null null 22 last",
                                        "OnRspError null null 23 last", "OnRspUserLogin null null 24 last",
                                        "OnRspUserLogout null null 25 last", "OnRtnDepthMarketData null"}));
}

// Calls the callback with every argument value-initialised: null records, 0 and false.
template <typename... Args>
void CallEmpty(CMavoQrvcUserSpi* spi, void (CMavoQrvcUserSpi::*callback)(Args...)) {
    (spi->*callback)(Args()...);
}

// Every one of the 175 callbacks, the nine handed on among them.
void CallEveryCallback(CMavoQrvcUserSpi* spi) {
// The list file expands one of these two macros per callback, so an entry named FrontConnected
// calls OnFrontConnected. The second macro argument goes unused, because CallEmpty deduces the
// parameter types from the member pointer.
#define QRV_USER_SPI_EVENT(name, parameters) CallEmpty(spi, &CMavoQrvcUserSpi::On##name);
#define QRV_USER_SPI(message, shape) CallEmpty(spi, &CMavoQrvcUserSpi::On##message);
#include "qrvfield/QrvUserSpi.def"
#undef QRV_USER_SPI_EVENT
#undef QRV_USER_SPI
}

TEST_F(AdapterTest, OnlyTheNineCallbacksReachTheApplication) {
    adapter->RegisterSpi(&application);
    CallEveryCallback(UserSpi());
    // The entries stand in the order of the list file, not in that of the exported class: the
    // error reply comes before the login reply. Reordering the list changes this expectation. The
    // "0 more" comes from the empty arguments, 0 and false.
    EXPECT_EQ(application.calls,
              (std::vector<std::string>{"OnFrontConnected", "OnFrontDisconnected 0", "OnHeartBeatWarning 0",
                                        "OnRspError null null 0 more", "OnRspUserLogin null null 0 more",
                                        "OnRspUserLogout null null 0 more", "OnRtnDepthMarketData null",
                                        "OnRspSubMarketData null null 0 more",
                                        "OnRspUnSubMarketData null null 0 more"}));
}

TEST_F(AdapterTest, NothingReachesAnApplicationNotRegistered) {
    // First round: no application has ever been registered, and every callback must still return
    // normally.
    CallEveryCallback(UserSpi());
    adapter->RegisterSpi(&application);
    // Registering null takes the application away again, so the second round must not reach it
    // either.
    adapter->RegisterSpi(nullptr);
    CallEveryCallback(UserSpi());
    // The rounds above pass null records, so a real one is sent as well, to cover the path that
    // has something to convert.
    CQRVMavoDepthMarketDataField depth;
    UserSpi()->OnRtnDepthMarketData(&depth);
    EXPECT_TRUE(application.calls.empty());
}

using test_support::SlotOf;

// Applications built against the exported classes call and override their operations by position.
TEST(ExportedSlotTest, OperationsSitAtTheirSlots) {
    // The position in this array is the expected slot, from Release at 0 to ReqUserLogout at 13,
    // so the order must be that of the class. A virtual function inserted before Join would move
    // Join from 2 to 3, and all later ones with it.
    const int apiSlots[] = {
        SlotOf(&CKestoQrvcMdApi::Release),
        SlotOf(&CKestoQrvcMdApi::Init),
        SlotOf(&CKestoQrvcMdApi::Join),
        SlotOf(&CKestoQrvcMdApi::GetTradingDay),
        SlotOf(&CKestoQrvcMdApi::RegisterFront),
        SlotOf(&CKestoQrvcMdApi::RegisterNameServer),
        SlotOf(&CKestoQrvcMdApi::RegisterReserved),
        SlotOf(&CKestoQrvcMdApi::RegisterSpi),
        SlotOf(&CKestoQrvcMdApi::SubscribeMarketData),
        SlotOf(&CKestoQrvcMdApi::UnSubscribeMarketData),
        SlotOf(&CKestoQrvcMdApi::SubscribeReserved),
        SlotOf(&CKestoQrvcMdApi::UnSubscribeReserved),
        SlotOf(&CKestoQrvcMdApi::ReqUserLogin),
        SlotOf(&CKestoQrvcMdApi::ReqUserLogout),
    };
    // The reserved callbacks are listed because they hold slots 8 and 9; without them
    // OnRtnDepthMarketData would move from 10 to 8, and existing applications would be called at
    // the wrong function.
    const int spiSlots[] = {
        SlotOf(&CKestoQrvcMdSpi::OnFrontConnected),       SlotOf(&CKestoQrvcMdSpi::OnFrontDisconnected),
        SlotOf(&CKestoQrvcMdSpi::OnHeartBeatWarning),     SlotOf(&CKestoQrvcMdSpi::OnRspUserLogin),
        SlotOf(&CKestoQrvcMdSpi::OnRspUserLogout),        SlotOf(&CKestoQrvcMdSpi::OnRspError),
        SlotOf(&CKestoQrvcMdSpi::OnRspSubMarketData),     SlotOf(&CKestoQrvcMdSpi::OnRspUnSubMarketData),
        SlotOf(&CKestoQrvcMdSpi::OnRspSubscribeReserved), SlotOf(&CKestoQrvcMdSpi::OnRspUnSubscribeReserved),
        SlotOf(&CKestoQrvcMdSpi::OnRtnDepthMarketData),
    };
    for (int i = 0; i < static_cast<int>(sizeof apiSlots / sizeof apiSlots[0]); i++) {
        // Does not stop at the first mismatch, so a shift shows every operation that moved, each
        // with its number.
        EXPECT_EQ(apiSlots[i], i) << "CKestoQrvcMdApi operation " << i;
    }
    for (int i = 0; i < static_cast<int>(sizeof spiSlots / sizeof spiSlots[0]); i++) {
        EXPECT_EQ(spiSlots[i], i) << "CKestoQrvcMdSpi operation " << i;
    }
}

}  // namespace
