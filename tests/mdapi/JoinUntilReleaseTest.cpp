// The way applications of such interfaces run an object: main waits in Join until another of their threads
// calls Release. Join returns 0, and the object ends only once Join has returned.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "KestoQrvcMdApi.h"
#include "init/LibraryInit.h"
#include "support/Await.h"
#include "support/ConnectionWatch.h"
#include "support/LoopbackPeer.h"
#include "support/ScratchDir.h"
#include "testfront/TestFront.h"

namespace {

// A hang catcher: each wait ends on an event, which a sanitized build on a loaded machine may be slow to
// bring.
const int kWaitMs = 20000;
// Each round's Release meets the waiting Join afresh.
const int kRounds = 5;

// The scheduler's state letter of one of this process's threads ('S' while it waits in a system call).
char ThreadState(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "tid (name) state ...": the name may hold blanks and parentheses, the state follows the last ')'.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// Whether the registered front answers: Release then meets a live session, or a connect pass that fails.
struct TFront {
    const char* name;
    bool answers;
};

void PrintTo(const TFront& front, std::ostream* out) {
    *out << front.name;
}

class JoinUntilReleaseTest : public testing::TestWithParam<TFront> {
protected:
    JoinUntilReleaseTest() : m_Refusing(false) {
        dravo_vbn::InitLibrary();
        m_Front.Start(0);
    }
    ~JoinUntilReleaseTest() override { m_Front.Stop(); }

    std::string FrontLocation() const {
        return GetParam().answers ? m_Front.GetLocation() : m_Refusing.Location();
    }

    dravo_vbn::test::CScratchDir m_Scratch;
    kesto_testfront::CTestFront m_Front;
    // Bound and not listening: every connect to it is refused.
    dravo_vbn::test::CLoopbackPort m_Refusing;
};

TEST_P(JoinUntilReleaseTest, JoinReturnsZeroWhenAnotherThreadReleases) {
    for (int round = 0; round < kRounds; round++) {
        dravo_vbn::test::CConnectionWatch watch(kWaitMs);
        CKestoQrvcMdApi* api =
            CKestoQrvcMdApi::CreateQrvcMdApi(m_Scratch.FlowPath(std::to_string(round)).c_str(), false, false);
        ASSERT_NE(nullptr, api);
        api->RegisterSpi(&watch);
        std::string front = FrontLocation();
        api->RegisterFront(&front[0]);
        api->Init();

        const pid_t joiner = static_cast<pid_t>(syscall(SYS_gettid));
        std::atomic<bool> joining{false};
        std::atomic<bool> joinerWaited{false};
        std::thread releaser([&] {
            // Release only while Join waits: called before it, Release would leave Join no object.
            joinerWaited = dravo_vbn::test::Await(
                               kWaitMs, 1, [&] { return joining.load() && ThreadState(joiner) == 'S'; }) &&
                           (!GetParam().answers || watch.WaitConnected());
            api->Release();
        });
        joining = true;
        const int joined = api->Join();
        releaser.join();

        ASSERT_TRUE(joinerWaited) << "round " << round << ": Join did not wait, or no connection came";
        EXPECT_EQ(0, joined) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Fronts, JoinUntilReleaseTest,
                         testing::Values(TFront{"Answering", true}, TFront{"Refusing", false}),
                         [](const testing::TestParamInfo<TFront>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
