/*
 * Binds one channel to the bottom protocol layer and decides how the connection ends. Reactor
 * input and output go straight to the channel protocol, whose read and write errors come back
 * synchronously through HandleEvent. Disconnect closes the channel and posts an event; handling
 * that event tells the callback and then deletes the session.
 */
#include "channelprotocol/Session.h"

#include <atomic>
#include <cstdint>
#include <ctime>

#include "channelprotocol/ChannelProtocol.h"
#include "channelprotocol/SessionCallback.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "event/Reactor.h"
#include "network/Channel.h"
#include "platform/Clock.h"

namespace dravo_vbn {

namespace {

// Sessions are made on the reactor threads of several API objects at once.
std::atomic<int> g_nSessionCounter(0);

DWORD NewSessionID() {
    time_t seconds;
    int milliseconds;
    WallClock(&seconds, &milliseconds);
    const int counter = ++g_nSessionCounter;
    // The seconds sit above the counter and the cast keeps the low 32 bits: seconds 0x12345678
    // with counter 5 give 0x56780005.
    return static_cast<DWORD>((static_cast<uint64_t>(seconds) << 16) + static_cast<uint64_t>(counter));
}

CChannel* RequireChannel(CChannel* channel) {
    if (channel == nullptr) {
        DESIGN_ERROR("CJQPControl can't use NULL channel");
    }
    return channel;
}

}  // namespace

CSession::CSession(CReactor* reactor, CChannel* channel, int receiveSize)
    : CEventHandler(reactor),
      m_nSessionID(NewSessionID()),
      m_pChannel(RequireChannel(channel)),
      m_pChannelProtocol(new CChannelProtocol(reactor, channel, receiveSize)),
      m_pCallback(nullptr) {
    m_pChannelProtocol->SetSession(this);
}

CSession::~CSession() {
    // The protocol holds a plain pointer to the channel, so it goes first.
    m_pChannelProtocol.reset();
    m_pChannel->Disconnect();
}

int CSession::HandleInput() {
    return m_pChannelProtocol->HandleInput();
}

int CSession::HandleOutput() {
    return m_pChannelProtocol->HandleOutput();
}

void CSession::GetIds(int* readId, int* writeId) {
    m_pChannelProtocol->GetIds(readId, writeId);
}

int CSession::HandleEvent(int eventId, DWORD value, void* /*pointer*/) {
    switch (eventId) {
        case EVENT_CHANNEL_READ_ERROR:
        case EVENT_CHANNEL_WRITE_ERROR:
            Disconnect(eventId);
            break;
        case EVENT_SESSION_DISCONNECT:
            // The callback still reads the session's id and channel, so it runs before the delete.
            OnChannelLost(static_cast<int>(value));
            delete this;
            break;
        default:
            break;
    }
    return 0;
}

int CSession::Disconnect(int reason) {
    if (reason == 0) {
        const int flushed = m_pChannelProtocol->Flush();
        // Flush has already sent EVENT_CHANNEL_WRITE_ERROR, whose handling closed the channel and
        // posted the disconnect event; going on would post a second one.
        if (flushed < 0) {
            return flushed;
        }
    }
    m_pChannel->Disconnect();
    // Posted, not handled here, because the caller may be the channel protocol in the middle of
    // HandleInput or Flush, which the delete would destroy.
    PostEvent(EVENT_SESSION_DISCONNECT, static_cast<DWORD>(reason), this);
    return 0;
}

void CSession::Restart(CChannel* channel) {
    m_pChannel.reset(RequireChannel(channel));
    m_pChannelProtocol->Restart(channel);
    m_nSessionID = NewSessionID();
}

void CSession::OnChannelLost(int reason) {
    if (m_pCallback != nullptr) {
        m_pCallback->OnSessionDisconnected(this, reason);
    }
}

void CSession::EnableTcpSendNoDelay() {
    m_pChannelProtocol->EnableNoDelay();
    g_EventMonitor.Report(LOG_INFO, "vbn_frame", "EnableTcpSendNoDelay, SessionID[0x%08x]", m_nSessionID);
}

}  // namespace dravo_vbn
