// The user API against a front on loopback: a query goes out on the query series and its reply comes
// back to the callback with its request id; full market data and a delta on a topic reach the
// callback, the delta rebuilt on the stored record.
#include "nopraapi/mavouserapi/api/TestFront.h"
#include "nopraapi/mavouserapi/dispatch/DispatchFixture.h"

namespace dispatch_test {
namespace {

using mavo_test::CEventLog;
using mavo_test::CTestFront;
using mavo_test::Header;
using mavo_test::TQrvc;

// Its events as text, from the API's thread.
class CEventSpi : public CMavoQrvcUserSpi {
public:
    // The log is borrowed: this class does not delete it, so it must outlive every callback.
    explicit CEventSpi(CEventLog* log) : m_pLog(log) {}
    virtual ~CEventSpi() {}

    void OnFrontConnected() override { m_pLog->Add("FrontConnected"); }
    void OnRspQryOrder(CQRVMavoOrderField* order, CQRVMavoRspInfoField* info, int requestID,
                       bool isLast) override {
        // A null order appears as "-" and a null information record as -1, so missing information
        // cannot be mistaken for an error id of 0.
        m_pLog->Add("RspQryOrder " + std::string(order != nullptr ? order->OrderSysID : "-") + " " +
                    std::to_string(info != nullptr ? info->ErrorID : -1) + " " + std::to_string(requestID) +
                    (isLast ? " last" : ""));
    }
    void OnRtnDepthMarketData(CQRVMavoDepthMarketDataField* depth) override {
        m_pLog->Add("Depth " + std::string(depth->InstrumentID) + " " + std::to_string(depth->Volume));
    }

private:
    CEventLog* m_pLog;
};

class CConnectingApi : public CQrvcUserApiImpl {
public:
    explicit CConnectingApi(const std::string& flowPath)
        : CQrvcUserApiImpl(flowPath.c_str(), "TraderApi", new dravo_vbn::CSelectReactor(false), false) {
        // Set in the constructor and so in place before Init is called.
        m_nReconnectInterval = 100;
    }
};

TEST(EndToEndTest, RequestsGoOutAndRepliesAndMarketDataComeBack) {
    mavo_test::InitOnce();
    mavo_test::CScratchDir dir;
    CEventLog log;
    CEventSpi spi(&log);
    CTestFront front;
    CConnectingApi* api = new CConnectingApi(dir.FlowPath());
    // Registered before Init, so that the connection event the test waits for cannot be missed.
    api->RegisterSpi(&spi);
    std::string location = front.Location();
    // The address is passed as a writable character pointer, so it needs a string of its own and
    // not a temporary.
    api->RegisterFront(&location[0]);
    api->Init(0);
    ASSERT_TRUE(front.Accept());
    // Callbacks come from the API's thread, so the test waits for each event in turn before going
    // on.
    ASSERT_TRUE(log.WaitFor("FrontConnected"));

    CQRVMavoQryOrderField query;
    // The id 55 is put into the reply's header below and must come back to the callback with the
    // record.
    ASSERT_EQ(api->ReqQryOrder(&query, 55), 0);
    TQrvc sent;
    ASSERT_TRUE(front.ReadQrvc(&sent));
    EXPECT_EQ(sent.series, 4);
    EXPECT_EQ(sent.tid, TID_ReqQryOrder);

    CQRVMavoOrderField order;
    snprintf(order.OrderSysID, sizeof order.OrderSysID, "%s", "sys-1");
    ASSERT_TRUE(front.SendQrvc(Header(4, TID_RspQryOrder, 1, 55),
                               FieldOf(CQRVMavoOrderFieldDescribe, order) + InfoField(0, "")));
    // The order's system id, error id 0, request id 55 and the last flag, in the form
    // OnRspQryOrder writes them.
    EXPECT_TRUE(log.WaitFor("RspQryOrder sys-1 0 55 last"));

    CQRVMavoDepthMarketDataField depth;
    snprintf(depth.InstrumentID, sizeof depth.InstrumentID, "%s", "ag2412");
    depth.Volume = 77;
    // Topic 7 on series 0. The delta below uses the same topic with the next sequence number, so
    // that it finds this record.
    ASSERT_TRUE(front.SendQrvc(Header(0, TID_RtnDepthMarketData, 1, 7),
                               FieldOf(CQRVMavoDepthMarketDataFieldDescribe, depth)));
    EXPECT_TRUE(log.WaitFor("Depth ag2412 77"));
    CQRVMavoDepthMarketDataField delta;
    snprintf(delta.InstrumentID, sizeof delta.InstrumentID, "%s", "ag2412");
    delta.Volume = 3;
    ASSERT_TRUE(front.SendQrvc(Header(0, TID_RtnDepthMarketDataDelta, 2, 7),
                               FieldOf(CQRVMavoDepthMarketDataFieldDescribe, delta)));
    // The stored 77 plus the delta's 3; a delta passed on without rebuilding would show 3.
    EXPECT_TRUE(log.WaitFor("Depth ag2412 80"));
    // The API was made with new and is given up through Release. The callback object, the log and
    // the front are still alive here, as they leave scope only afterwards.
    api->Release();
}

}  // namespace
}  // namespace dispatch_test
