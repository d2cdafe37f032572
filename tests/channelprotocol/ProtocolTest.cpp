// Stacking, routing and the split loop of the layer base, with a tiny two-byte-header package.
#include <gtest/gtest.h>

#include <string>

#include "channelprotocol/Protocol.h"
#include "channelprotocol/StackTestSupport.h"
#include "event/SelectReactor.h"

using namespace dravo_vbn;
using stack_test::Bytes;
using stack_test::CRecordingLayer;

namespace {

// Type byte, length byte, then that many bytes; length 0xFF marks a bad package.
class CTinyPackage : public CPackage {
public:
    int GetActiveID() override { return static_cast<unsigned char>(m_pHead[0]); }
    // Keeps the contract the split loop relies on: the whole length when a package is complete, -1
    // when more bytes are needed, below -1 when it is bad.
    int ValidPackage() override {
        if (Length() < 2) {
            return -1;
        }
        const int length = static_cast<unsigned char>(m_pHead[1]);
        // Tested before the length check, or a bad package would look like one still waiting for
        // 255 bytes.
        if (length == 0xFF) {
            return -2;
        }
        if (Length() < 2 + length) {
            return -1;
        }
        Truncate(2 + length);
        // These two bytes are what the loop strips before an upper layer sees the content: 1, 2,
        // 'a', 'b' arrives there as "ab".
        m_nHeaderLength = 2;
        return 2 + length;
    }
};

// Has no send package, since Push records the bytes and returns a result the test chooses instead
// of framing anything.
class CTinyProtocol : public CProtocol {
public:
    CTinyProtocol(CReactor* reactor, int reserve)
        : CProtocol(reactor, reserve, new CTinyPackage(), nullptr) {}
    int OnRecvErrorPackage(CPackage* /*package*/) override {
        errors++;
        return 0;
    }
    int Push(CPackage* package, CProtocol* /*upper*/) override {
        pushed.emplace_back(package->Address(), package->Length());
        return pushResult;
    }
    int errors = 0;
    int pushResult = 0;
    std::vector<std::string> pushed;
};

class CCallbackRecorder : public CProtocolCallback {
public:
    int HandlePackage(CPackage* package, CProtocol* /*from*/) override {
        received.emplace_back(package->Address(), package->Length());
        return 0;
    }
    std::vector<std::string> received;
};

struct ProtocolTest : ::testing::Test {
    // The layers share one lower and differ in their ids, 1 and 2, which match the type byte of
    // the packages.
    ProtocolTest() : tiny(&reactor, 3), upper1(&reactor), upper2(&reactor) {
        upper1.AttachLower(&tiny, 1);
        upper2.AttachLower(&tiny, 2);
    }

    void Fill(const std::string& bytes) { stack_test::FillPackage(&incoming, bytes); }
    std::string Rest() { return std::string(incoming.Address(), incoming.Length()); }

    CSelectReactor reactor;
    CTinyProtocol tiny;
    CRecordingLayer upper1;
    CRecordingLayer upper2;
    CPackage incoming;
};

}  // namespace

TEST_F(ProtocolTest, WholePackagesGoUpByIdAndHalfOneWaits) {
    // Splits into 1 with "ab", 2 with "c" and 1 with no content, which still goes up as an empty
    // string. The last package announces 3 bytes but has 1, so it stays.
    Fill(Bytes({1, 2, 'a', 'b', 2, 1, 'c', 1, 0, 2, 3, 'd'}));
    EXPECT_EQ(tiny.HandlePackage(&incoming, nullptr), 0);
    EXPECT_EQ(upper1.received, (std::vector<std::string>{"ab", ""}));
    EXPECT_EQ(upper2.received, (std::vector<std::string>{"c"}));
    EXPECT_EQ(Rest(), Bytes({2, 3, 'd'}));
}

TEST_F(ProtocolTest, UnclaimedPackagesGoToTheDefaultCallbackWithTheirHeader) {
    Fill(Bytes({7, 1, 'x', 1, 1, 'y'}));
    EXPECT_EQ(tiny.HandlePackage(&incoming, nullptr), 0);  // no default callback: dropped, consumed
    EXPECT_EQ(upper1.received, (std::vector<std::string>{"y"}));

    CCallbackRecorder fallback;
    tiny.SetDefaultCallback(&fallback);
    Fill(Bytes({7, 1, 'x'}));
    EXPECT_EQ(tiny.HandlePackage(&incoming, nullptr), 0);
    // The callback gets the header too, because without it the type of a package no layer claimed
    // would be lost.
    EXPECT_EQ(fallback.received, (std::vector<std::string>{Bytes({7, 1, 'x'})}));
    EXPECT_EQ(Rest(), "");
}

TEST_F(ProtocolTest, BadPackageStopsTheLoopAndIsReported) {
    // The length of the bad package is unknown, so the start of the next one cannot be found, and
    // the good package behind it is not reached.
    Fill(Bytes({1, 1, 'a', 1, 0xFF, 1, 1, 'b'}));
    EXPECT_EQ(tiny.HandlePackage(&incoming, nullptr), -2);
    EXPECT_EQ(tiny.errors, 1);
    EXPECT_EQ(upper1.received, (std::vector<std::string>{"a"}));
}

TEST_F(ProtocolTest, RefusedPackageStaysInFrontAndStopsTheLoop) {
    upper2.result = -1;
    Fill(Bytes({1, 1, 'a', 2, 1, 'b', 1, 1, 'c'}));
    EXPECT_EQ(tiny.HandlePackage(&incoming, nullptr), -1);
    EXPECT_EQ(upper1.received, (std::vector<std::string>{"a"}));
    // The package for id 1 behind the refused one waits as well, although its layer would take it:
    // order counts for more than progress.
    EXPECT_EQ(Rest(), Bytes({2, 1, 'b', 1, 1, 'c'}));
}

// A stop asked while a package is handled (as Release asks from another thread) lets that package finish
// and hands nothing more up; the rest stays where it is.
TEST_F(ProtocolTest, StopAskedDuringAPackageEndsTheLoopAtTheNext) {
    // Asks for the stop from inside the handling and then records the package, which shows that
    // the package in progress is finished.
    class CStoppingLayer : public CRecordingLayer {
    public:
        using CRecordingLayer::CRecordingLayer;
        int HandlePackage(CPackage* package, CProtocol* from) override {
            GetReactor()->Stop(0);
            return CRecordingLayer::HandlePackage(package, from);
        }
    };
    CStoppingLayer stopping(&reactor);
    stopping.AttachLower(&tiny, 3);
    Fill(Bytes({3, 1, 'a', 1, 1, 'b', 3, 1, 'c'}));
    // A stop is not a failure: the loop returns 0, the handled package is consumed and the other
    // two stay.
    EXPECT_EQ(tiny.HandlePackage(&incoming, nullptr), 0);
    EXPECT_EQ(stopping.received, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(upper1.received.empty());
    EXPECT_EQ(Rest(), Bytes({1, 1, 'b', 3, 1, 'c'}));
}

TEST_F(ProtocolTest, ReservesAddUpAndSendGoesToEveryLower) {
    CTinyProtocol second(&reactor, 5);
    CRecordingLayer top(&reactor);
    top.AttachLower(&tiny, 4);
    top.AttachLower(&second, 4);
    // The room for both lowers' headers is added up: 3 + 5 = 8.
    EXPECT_EQ(top.GetHeaderReserve(), 8);

    CPackage out;
    stack_test::FillPackage(&out, "hi", top.GetHeaderReserve());
    EXPECT_EQ(top.Send(&out, nullptr), 0);
    EXPECT_EQ(tiny.pushed, (std::vector<std::string>{"hi"}));
    EXPECT_EQ(second.pushed, (std::vector<std::string>{"hi"}));

    // After the detach the second send reaches just one lower, so the counts part: 1 and 2.
    top.DetachLower(&tiny);
    top.Send(&out, nullptr);
    EXPECT_EQ(tiny.pushed.size(), 1u);
    EXPECT_EQ(second.pushed.size(), 2u);
}

// Every lower still gets the package; the first failure among them is what the sender learns.
TEST_F(ProtocolTest, SendPassesTheFirstFailedPushBack) {
    // Each case gives the results of the three lowers in the order they were attached. With 0, -3,
    // -5 the sender gets -3: neither the last failure nor the lowest value counts, but the first
    // one met.
    const struct {
        const char* name;
        int results[3];
        int expected;
    } cases[] = {
        {"all pushed", {0, 0, 0}, 0},
        {"one failed", {0, -1, 0}, -1},
        {"two failed", {0, -3, -5}, -3},
        {"the first failed", {-2, 0, 0}, -2},
        {"a positive result is no failure", {4, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTinyProtocol lowers[] = {{&reactor, 0}, {&reactor, 0}, {&reactor, 0}};
        CRecordingLayer top(&reactor);
        for (int i = 0; i < 3; i++) {
            lowers[i].pushResult = c.results[i];
            top.AttachLower(&lowers[i], 4);
        }
        CPackage out;
        stack_test::FillPackage(&out, "hi", top.GetHeaderReserve());
        EXPECT_EQ(top.Send(&out, nullptr), c.expected);
        // Checked in every case, since a failure of one lower must not keep the package from those
        // after it.
        for (const CTinyProtocol& lower : lowers) {
            EXPECT_EQ(lower.pushed, (std::vector<std::string>{"hi"}));
        }
    }
}

TEST_F(ProtocolTest, DetachedLayerNoLongerReceives) {
    upper1.DetachLower(&tiny);
    Fill(Bytes({1, 1, 'a', 2, 1, 'b'}));
    // With its layer gone, the package of type 1 is dropped but still consumed, so the loop goes
    // on to the one for id 2.
    EXPECT_EQ(tiny.HandlePackage(&incoming, nullptr), 0);
    EXPECT_TRUE(upper1.received.empty());
    EXPECT_EQ(upper2.received, (std::vector<std::string>{"b"}));
}
