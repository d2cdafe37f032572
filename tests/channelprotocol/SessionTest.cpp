// Session identity and life cycle: ids, the null-channel stop, and deletion after the disconnect event.
#include <gtest/gtest.h>
#include <unistd.h>

#include "channelprotocol/Session.h"
#include "channelprotocol/StackTestSupport.h"
#include "event/SelectReactor.h"

using namespace dravo_vbn;
using stack_test::CFakeChannel;
using stack_test::CReactorThread;
using stack_test::CSessionRecorder;

namespace {

class CCountedSession : public CSession {
public:
    CCountedSession(CReactor* reactor, CSessionRecorder* recorder)
        : CSession(reactor, new CFakeChannel(), 128), m_pRecorder(recorder) {}
    ~CCountedSession() override { m_pRecorder->NoteDeleted(); }

private:
    CSessionRecorder* m_pRecorder;
};

}  // namespace

TEST(SessionDeathTest, NullChannelStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CSelectReactor reactor;
    // The stop prints its line to standard output; send that where the death test looks.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            new CSession(&reactor, nullptr, 100);
        },
        ::testing::ExitedWithCode(1), "CJQPControl can't use NULL channel");
}

TEST(SessionTest, SessionsOfOneSecondGetConsecutiveIds) {
    CSelectReactor reactor;
    CSessionRecorder recorder;
    for (int attempt = 0; attempt < 3; attempt++) {
        CCountedSession first(&reactor, &recorder);
        CCountedSession second(&reactor, &recorder);
        if ((first.GetSessionID() >> 16) != (second.GetSessionID() >> 16)) {
            continue;  // the second changed in between
        }
        EXPECT_EQ(second.GetSessionID(), first.GetSessionID() + 1);
        return;
    }
    FAIL() << "no two sessions made within one second";
}

TEST(SessionTest, DeletedOnceAfterItsDisconnectEvent) {
    CReactorThread thread;
    CSessionRecorder recorder;
    DWORD id = 0;
    thread.Run([&] {
        CCountedSession* session = new CCountedSession(thread.Reactor(), &recorder);
        session->SetSessionCallback(&recorder);
        id = session->GetSessionID();
        session->Disconnect(0x1234);
        // A second disconnect before the first event is handled must not delete it twice.
        session->Disconnect(0x5678);
        EXPECT_EQ(recorder.deleted, 0);  // alive until the event is handled
    });
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.deleted == 1; }));
    thread.Run([] {});  // one more cycle for anything left queued
    std::lock_guard<std::mutex> lock(recorder.Mutex());
    EXPECT_EQ(recorder.deleted, 1);
    EXPECT_EQ(recorder.reasons, std::vector<int>{0x1234});
    EXPECT_EQ(recorder.lostIds, std::vector<DWORD>{id});
}
