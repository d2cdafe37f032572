#include <gtest/gtest.h>

#include "event/EventIds.h"
#include "network/ServiceName.h"
#include "qrvprotocol/SessionFixture.h"
#include "support/LoopbackPeer.h"
#include "support/ReactorCall.h"
#include "tcpnetwork/TcpClient.h"

namespace dravo_vbn {
namespace {

// What a peer sees of one request from RequestFlow: the link frame and the QRVC package byte by byte.
std::string ExpectedFrame(uint16_t series, uint32_t sequenceNo, uint32_t tid, uint32_t requestId) {
    std::string frame("\x02\x00\x00\x2A\x01\x00",
                      6);  // XMP: Type 2, no extension, 42 bytes; compression: QRVC, none
    frame += std::string("\x0A\x00\x20\x4C\x00\x08", 6);  // version 10, type 0, header 32, chain 'L', 8 bytes
    test::PutU16(&frame, series);
    test::PutU32(&frame, tid);
    test::PutU32(&frame, sequenceNo);
    test::PutU32(&frame, requestId);
    frame += std::string(12, '\0');               // session id, reserved
    frame += std::string("\x30\x01\x00\x04", 4);  // the field: 0x3001, 4 bytes
    test::PutU32(&frame, requestId);
    return frame;
}

class QRVCSessionLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSendCacheNodes(10);
        reactor.SetName("api");
    }
    void TearDown() override {
        reactor.Stop(0);
        reactor.Join();
        // The peer is still there, so the session has not ended by itself.
        delete lastSession;
        if (lastPeer >= 0) {
            close(lastPeer);
        }
    }

    // A session connected to listener over TCP, publishing the flows as series 1 and 4.
    CQRVCSession* Connect(test::CLoopbackPort* listener, CFlow* dialog, CFlow* query, int* peer) {
        CServiceName name(listener->Location().c_str(), false);
        CTcpClient client;
        CChannel* channel = client.Connect(&name);
        *peer = listener->Accept(5000);
        CQRVCSession* session = new CQRVCSession(&reactor, channel);
        session->SetSessionCallback(&callback);
        session->SetTcpSendNoDelayFlag(NO_DELAY_GROUP);
        session->Publish(dialog, 1, 0);
        if (query != nullptr) {
            session->Publish(query, 4, 0);
        }
        reactor.RegisterIO(session);
        return session;
    }

    CSelectReactor reactor;
    test::CRecordingCallback callback;
    // Flows outlive the reactor thread that publishes them.
    std::unique_ptr<CQueueCachedFlow> dialog = test::RequestFlow(100, 0x5001);
    std::unique_ptr<CQueueCachedFlow> query = test::RequestFlow(5, 0x5009);
    std::unique_ptr<CQueueCachedFlow> nextDialog = test::RequestFlow(3, 0x5001);
    CQRVCSession* lastSession = nullptr;  // still owned by the test
    int lastPeer = -1;
};

TEST_F(QRVCSessionLoopbackTest, PeerSeesExactHeadersNumberedPerSeriesAndConnection) {
    test::CLoopbackPort listener(true);
    int peer = -1;
    Connect(&listener, dialog.get(), query.get(), &peer);
    ASSERT_GE(peer, 0);
    reactor.Create();

    const size_t frameLength = ExpectedFrame(1, 1, 0, 0).size();
    const std::string stream = test::ReadExactly(peer, 105 * frameLength, 5000);
    ASSERT_EQ(stream.size(), 105 * frameLength);
    std::string dialogFrames, queryFrames;
    for (size_t at = 0; at < stream.size(); at += frameLength) {
        const std::string frame = stream.substr(at, frameLength);
        (test::GetU16(frame, 12) == 1 ? dialogFrames : queryFrames) += frame;
    }
    std::string expectedDialog, expectedQuery;
    for (uint32_t i = 1; i <= 100; i++) {
        expectedDialog += ExpectedFrame(1, i, 0x5001, i);
    }
    for (uint32_t i = 1; i <= 5; i++) {
        expectedQuery += ExpectedFrame(4, i, 0x5009, i);
    }
    EXPECT_EQ(dialogFrames, expectedDialog);
    EXPECT_EQ(queryFrames, expectedQuery);

    // The peer goes away; the next connection publishes a fresh flow numbered from 1 again.
    close(peer);
    EXPECT_EQ(callback.WaitForLoss(), (std::vector<int>{EVENT_CHANNEL_READ_ERROR}));
    test::CReactorCall call(&reactor);
    call.Run([&] { lastSession = Connect(&listener, nextDialog.get(), nullptr, &lastPeer); });
    ASSERT_GE(lastPeer, 0);
    const std::string next = test::ReadExactly(lastPeer, 3 * frameLength, 5000);
    EXPECT_EQ(next, ExpectedFrame(1, 1, 0x5001, 1) + ExpectedFrame(1, 2, 0x5001, 2) +
                        ExpectedFrame(1, 3, 0x5001, 3));
}

}  // namespace
}  // namespace dravo_vbn
