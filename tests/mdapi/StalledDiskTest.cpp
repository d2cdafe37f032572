// A disk that stalls while the resume file is saved holds up neither the making of an object, nor the login
// reply and the market data behind it, nor Release: the day is the application's at once and reaches the
// file once the disk recovers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "KestoQrvcMdApi.h"
#include "init/LibraryInit.h"
#include "support/Await.h"
#include "support/DiskSeam.h"
#include "support/LoginRecord.h"
#include "support/ScratchDir.h"
#include "testfront/TestFront.h"

namespace {

using dravo_vbn::test::Await;
using dravo_vbn::test::CStalledDisk;

// Generous: a wait that the disk holds up never ends while the disk stalls.
const int kWaitMs = 10000;

// A file that does not exist gives an empty string, not an error, so a wait can poll it before it
// has been created.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The callbacks write here while the test thread polls: the flags and the counter are atomic, and
// the day, a string, is guarded by m_Lock.
class CCountingSpi : public CKestoQrvcMdSpi {
public:
    void OnFrontConnected() override { m_bConnected = true; }
    void OnRspUserLogin(CKestoQrvcRspUserLoginField* login, CKestoQrvcRspInfoField* info, int,
                        bool) override {
        // A refused login, with an ErrorID other than zero, leaves m_bLoggedIn false, and the
        // test's wait then runs out.
        if (login != nullptr && info != nullptr && info->ErrorID == 0) {
            std::lock_guard<std::mutex> guard(m_Lock);
            // The day is stored before the flag is set, so a test that has seen m_bLoggedIn gets
            // the new day from Day.
            m_Day = login->TradingDay;
            m_bLoggedIn = true;
        }
    }
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField*) override { m_nUpdates++; }

    std::string Day() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Day;
    }

    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bLoggedIn{false};
    std::atomic<int> m_nUpdates{0};

private:
    std::mutex m_Lock;
    std::string m_Day;
};

class StalledDiskTest : public testing::Test {
protected:
    StalledDiskTest() {
        dravo_vbn::InitLibrary();
        kesto_testfront::TTestFrontOptions options;
        // A high rate keeps the wait for 20 updates short.
        options.updatesPerSecond = 200;
        m_Front.reset(new kesto_testfront::CTestFront(options));
        m_Front->Start(0);
    }
    ~StalledDiskTest() override {
        // The stall ends first, so that nothing below can hang on the disk after a failed test.
        // The object is released before its front stops, and m_Spi, a member, outlives both steps.
        m_Stall.reset();
        if (m_pApi != nullptr) {
            m_pApi->Release();
        }
        m_Front->Stop();
    }

    std::string FileName() const { return m_Scratch.FlowPath() + "MduserApiresume.con"; }

    // True when make returned within the wait; else the disk is let go, so that make can end.
    template <class TMake>
    bool DoneWhileStalled(TMake make) {
        // make runs on a thread of its own, so that a call held up by the disk gives false instead
        // of hanging the test. That thread uses done and make by reference and must be joined
        // before the return.
        std::atomic<bool> done{false};
        std::thread maker([&] {
            make();
            done = true;
        });
        const bool inTime = Await(kWaitMs, 5, [&] { return done.load(); });
        if (!inTime) {
            // Without this, join would wait forever for a make that the disk holds up. After a
            // false result the disk no longer stalls.
            m_Stall.reset();
        }
        maker.join();
        return inTime;
    }

    dravo_vbn::test::CScratchDir m_Scratch;
    std::unique_ptr<kesto_testfront::CTestFront> m_Front;
    // Set up with the fixture's members, so the stall is in force before a test makes its object.
    std::unique_ptr<CStalledDisk> m_Stall{new CStalledDisk};
    CKestoQrvcMdApi* m_pApi = nullptr;
    CCountingSpi m_Spi;
};

TEST_F(StalledDiskTest, MakingAnObjectOnAMissingFileWaitsForNoDisk) {
    ASSERT_TRUE(DoneWhileStalled(
        [&] { m_pApi = CKestoQrvcMdApi::CreateQrvcMdApi(m_Scratch.FlowPath().c_str(), false, false); }));
    // No login has taken place and there was no file to resume from, so the day is empty.
    EXPECT_STREQ(m_pApi->GetTradingDay(), "");
    m_Stall.reset();
    // The day is the middle field, empty here. The save ends some time after the stall does, hence
    // the wait.
    EXPECT_TRUE(Await(kWaitMs, 5, [&] { return ReadFile(FileName()) == "1,,0\n"; })) << ReadFile(FileName());
}

TEST_F(StalledDiskTest, TheLoginReplyMarketDataAndReleaseWaitForNoDisk) {
    { std::ofstream(FileName()) << "1,20000101,1\n"; }
    m_pApi = CKestoQrvcMdApi::CreateQrvcMdApi(m_Scratch.FlowPath().c_str(), false, false);
    // Registered before Init, so that the connection cannot come up without the callback that the
    // test waits for.
    m_pApi->RegisterSpi(&m_Spi);
    std::string front = m_Front->GetLocation();
    m_pApi->RegisterFront(&front[0]);
    m_pApi->Init();
    ASSERT_TRUE(Await(kWaitMs, 5, [&] { return m_Spi.m_bConnected.load(); }));
    CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("user01", "secret");
    ASSERT_EQ(0, m_pApi->ReqUserLogin(&login, 1));
    ASSERT_TRUE(Await(kWaitMs, 5, [&] { return m_Spi.m_bLoggedIn.load(); }))
        << "the reply waited for the disk";
    const std::string day = m_Spi.Day();
    // A day other than the one in the file shows that it came with the login reply.
    EXPECT_NE(day, "20000101");
    EXPECT_EQ(m_pApi->GetTradingDay(), day);

    char instrument[] = "kt2501";
    char* instruments[] = {instrument};
    ASSERT_EQ(0, m_pApi->SubscribeMarketData(instruments, 1));
    EXPECT_TRUE(Await(kWaitMs, 5, [&] { return m_Spi.m_nUpdates >= 20; })) << m_Spi.m_nUpdates;
    // The old text is still there, so the reply and the updates came while the save was held up,
    // not after it.
    EXPECT_EQ(ReadFile(FileName()), "1,20000101,1\n") << "the disk stalls";

    CKestoQrvcMdApi* api = m_pApi;
    // Cleared before the release, so that the destructor does not release the object a second
    // time.
    m_pApi = nullptr;
    EXPECT_TRUE(DoneWhileStalled([&] { api->Release(); })) << "Release waited for the disk";
    m_Stall.reset();
    EXPECT_TRUE(Await(kWaitMs, 5, [&] { return ReadFile(FileName()) == "1," + day + ",1\n"; }))
        << "the day of an object released meanwhile is saved once the disk recovers: "
        << ReadFile(FileName());
}

}  // namespace
