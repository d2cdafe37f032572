// A busy application may have no descriptor left for a moment. When its front drops it then, the market-data
// interface must not end the process: the reconnect fails like a refused one, is reported with the error
// code, and once descriptors are free again the application connects and logs in as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "KestoQrvcMdApi.h"
#include "init/LibraryInit.h"
#include "qrvprotocol/ReportCapture.h"
#include "support/Await.h"
#include "support/ConnectionWatch.h"
#include "support/DescriptorShortage.h"
#include "support/ScratchDir.h"
#include "testfront/TestFront.h"

namespace {

using dravo_vbn::test::Await;
using dravo_vbn::test::CConnectionWatch;
using dravo_vbn::test::CDescriptorShortage;
using dravo_vbn::test::CReportCapture;
using dravo_vbn::test::Require;

// A reconnect follows a lost connection, and a failed pass, after the library's 5 s pause.
const int kReconnectWaitMs = 15000;
// Well within the pause before the reconnect.
const int kSettleMs = 500;
const char kSocketShortage[] = "vbn_frame 4 Can not create socket for tcp CClient, GET_LAST_SOCK_ERROR()=24";

bool Login(CKestoQrvcMdApi* api, int requestID) {
    CKestoQrvcReqUserLoginField login;
    memset(&login, 0, sizeof login);
    strcpy(login.BrokerID, "9999");
    strcpy(login.UserID, "user01");
    strcpy(login.Password, "secret");
    return api->ReqUserLogin(&login, requestID) == 0;
}

// Runs in the death test's child, whose descriptor limit it lowers; ends it with 0 when the application lived
// through the shortage and logged in again.
void LoseTheFrontWithAFullDescriptorTable(const std::string& flowPath) {
    dravo_vbn::InitLibrary();
    CReportCapture reports;
    kesto_testfront::CTestFront front;
    front.Start(0);
    CConnectionWatch watch(kReconnectWaitMs);
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(flowPath.c_str(), false, false);
    api->RegisterSpi(&watch);
    std::string location = front.GetLocation();
    api->RegisterFront(&location[0]);
    api->Init();
    Require(watch.WaitConnected(1) && Login(api, 1) && watch.WaitLoggedIn(1), "first login");

    Require(front.DisconnectAll() == 1, "front drops the connection");
    Require(watch.WaitDisconnected(1), "connection lost");
    // The lost session ends on the API's thread right after the callback; the undefined-behaviour checker
    // needs descriptors of its own the first time it meets a type, so the table fills once it has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    {
        CDescriptorShortage shortage;
        const std::string failedConnect =
            "Connect to 127.0.0.1:" + std::to_string(front.GetPort()) + " Error";
        Await(
            kReconnectWaitMs, 20, [&] { return reports.Count(failedConnect) != 0; },
            [&] { Require(shortage.Fill(), "the table stays full"); });
        Require(reports.Count(failedConnect) == 1, "the reconnect fails like a refused one");
        Require(reports.Count(kSocketShortage) == 1, "the failed reconnect is reported with its error code");
    }

    Require(watch.WaitConnected(2), "reconnects once descriptors are free");
    Require(Login(api, 2) && watch.WaitLoggedIn(2), "logs in again");
    api->Release();
    front.Stop();
    _exit(0);
}

TEST(DescriptorShortageTest, ApplicationLivesThroughAFullDescriptorTableAndLogsInAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Made before the child, which makes its own inside the same folder and this process removes.
    dravo_vbn::test::CScratchDir scratch;
    EXPECT_EXIT(LoseTheFrontWithAFullDescriptorTable(scratch.FlowPath()), testing::ExitedWithCode(0), "");
}

}  // namespace
