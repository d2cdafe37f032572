// The virtual operations of the user API's interface and callback interface sit at the slots the
// definitions files give them: applications built against the interfaces call them by position.
#include <gtest/gtest.h>

#include "nopraapi/mavouserapi/QrvcUserApiImpl.h"
#include "support/VirtualSlot.h"

namespace {

using test_support::SlotOf;

// A row of the tables below: the measured slot, and the name that a failed check prints.
struct TSlot {
    const char* name;
    int slot;
};

// Each entry of the definitions file becomes one row, in the file's order, so a row's index is the
// slot its operation must have.
const TSlot kApiSlots[] = {
#define QRV_USER_API(name, result, parameters) {#name, SlotOf(&CMavoQrvcUserApi::name)},
#define QRV_USER_API_LOGIN(message, flow) {#message, SlotOf(&CMavoQrvcUserApi::message)},
#define QRV_USER_API_METHOD(name, result, parameters) {#name, SlotOf(&CMavoQrvcUserApi::name)},
#define QRV_USER_API_REQUEST(message, flow) {#message, SlotOf(&CMavoQrvcUserApi::message)},
#include "qrvfield/QrvUserApi.def"
#undef QRV_USER_API
#undef QRV_USER_API_LOGIN
#undef QRV_USER_API_METHOD
#undef QRV_USER_API_REQUEST
};

// "On" is put before both the printed name and the method name, so an entry FrontConnected would
// measure OnFrontConnected.
const TSlot kSpiSlots[] = {
#define QRV_USER_SPI_EVENT(name, parameters) {"On" #name, SlotOf(&CMavoQrvcUserSpi::On##name)},
#define QRV_USER_SPI(message, shape) {"On" #message, SlotOf(&CMavoQrvcUserSpi::On##message)},
#include "qrvfield/QrvUserSpi.def"
#undef QRV_USER_SPI_EVENT
#undef QRV_USER_SPI
};

template <size_t N>
void ExpectInOrder(const TSlot (&slots)[N]) {
    // EXPECT lets the loop go on after a mismatch, so one operation out of place shows every row
    // it shifted.
    for (size_t i = 0; i < N; i++) {
        EXPECT_EQ(slots[i].slot, static_cast<int>(i)) << slots[i].name;
    }
}

TEST(SlotOrderTest, UserApiOperationsSitAtTheirSlots) {
    // The count is asserted first because index 124 below needs 125 rows. The names pin fixed
    // positions: if list and interface were reordered together, ExpectInOrder alone would still
    // pass.
    ASSERT_EQ(sizeof kApiSlots / sizeof kApiSlots[0], 125u);
    ExpectInOrder(kApiSlots);
    EXPECT_STREQ(kApiSlots[0].name, "Release");
    EXPECT_STREQ(kApiSlots[22].name, "ReqUserLogin");
    EXPECT_STREQ(kApiSlots[124].name, "ReqQryExecOrder");
}

TEST(SlotOrderTest, CallbackOperationsSitAtTheirSlots) {
    // 175 rows give slots 0 to 174, so the last name checked is also the end of the list.
    ASSERT_EQ(sizeof kSpiSlots / sizeof kSpiSlots[0], 175u);
    ExpectInOrder(kSpiSlots);
    EXPECT_STREQ(kSpiSlots[62].name, "OnRtnDepthMarketData");
    EXPECT_STREQ(kSpiSlots[174].name, "OnErrRtnConditionalOrderInsert");
}

// The adapter of the market-data interface overrides these by position.
TEST(SlotOrderTest, AdapterSlotsOfTheCallbackInterface) {
    // Written as plain numbers, independent of the definitions file, so a change there cannot move
    // the expected values along with it.
    EXPECT_EQ(SlotOf(&CMavoQrvcUserSpi::OnFrontConnected), 0);
    EXPECT_EQ(SlotOf(&CMavoQrvcUserSpi::OnFrontDisconnected), 2);
    EXPECT_EQ(SlotOf(&CMavoQrvcUserSpi::OnHeartBeatWarning), 4);
    EXPECT_EQ(SlotOf(&CMavoQrvcUserSpi::OnRspError), 7);
    EXPECT_EQ(SlotOf(&CMavoQrvcUserSpi::OnRspUserLogin), 8);
    EXPECT_EQ(SlotOf(&CMavoQrvcUserSpi::OnRspUserLogout), 9);
    EXPECT_EQ(SlotOf(&CMavoQrvcUserSpi::OnRtnDepthMarketData), 62);
    EXPECT_EQ(SlotOf(&CMavoQrvcUserSpi::OnRspSubMarketData), 63);
    EXPECT_EQ(SlotOf(&CMavoQrvcUserSpi::OnRspUnSubMarketData), 64);
}

TEST(SlotOrderTest, ObjectOperationsFollowTheInterface) {
    // The interface fills slots 0 to 124, so the first operation the implementation base adds
    // lands at 125. One more virtual in the interface would push both of these back.
    EXPECT_EQ(SlotOf(&CQrvcUserApiImplBase::DispatchPackage), 125);
    EXPECT_EQ(SlotOf(&CQrvcUserApiImplBase::ReqDSSubmitLocalSystemInfo), 126);
}

}  // namespace
