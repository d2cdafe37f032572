#include "channelprotocol/ChannelProtocol.h"

#include <atomic>
#include <cstdint>

#include "event/EventIds.h"
#include "network/Channel.h"

namespace dravo_vbn {

namespace {

// Lowered by the user API when it is made, from an application thread, while other
// reactors may be making channel protocols.
std::atomic<int> g_nSendCacheNodes(1000);

}  // namespace

void SetSendCacheNodes(int count) {
    g_nSendCacheNodes.store(count);
}

CChannelProtocol::CChannelProtocol(CReactor* reactor, CChannel* channel, int receiveSize)
    : CProtocol(reactor, 0, nullptr, nullptr),
      m_recvBuffer(receiveSize),
      m_sendCache(kSendCacheNodeSize, g_nSendCacheNodes.load()),
      m_bNoDelay(false),
      m_pChannel(channel) {
    if (!m_pChannel->IsDatagram()) {
        SetTimer(kFlushTimerId, kFlushIntervalMs);
    }
}

void CChannelProtocol::Restart(CChannel* channel) {
    m_recvBuffer.Empty();
    m_sendCache.Clear();
    m_pChannel = channel;
}

int CChannelProtocol::HandleInput() {
    const int64_t budget = static_cast<int64_t>(kReadBudgetBuffers) * m_recvBuffer.GetPackageBuffer()->Size();
    // Past the budget of one notice, go on while the channel holds bytes the socket will not announce
    // again; each such round takes some of them, so this ends within one record.
    for (int64_t taken = 0; taken < budget || m_pChannel->HasBufferedInput();) {
        // A layer above may have ended the session while handling the previous read.
        if (!m_pChannel->IsConnected()) {
            return 0;
        }
        const int read = m_recvBuffer.ReadFromChannel(m_pChannel);
        if (read < 0) {
            SendSessionEvent(EVENT_CHANNEL_READ_ERROR, 0);
            return -1;
        }
        if (read == 0) {
            return 0;
        }
        taken += read;
        const int result = Pop(&m_recvBuffer);
        if (result != 0) {
            // A package refused without ending the session would stay in front of every later
            // one; end the connection so the peer resumes on the next one instead.
            if (result < 0 && m_pChannel->IsConnected()) {
                SendSessionEvent(EVENT_CHANNEL_READ_ERROR, 0);
            }
            return result;
        }
    }
    return 0;
}

int CChannelProtocol::HandleOutput() {
    return Flush();
}

void CChannelProtocol::OnTimer(int /*timerId*/) {
    Flush();
}

void CChannelProtocol::GetIds(int* readId, int* writeId) {
    if (!m_pChannel->IsAvailable()) {
        *readId = 0;
        *writeId = 0;
        return;
    }
    *readId = m_pChannel->GetId();
    *writeId = m_sendCache.IsEmpty() ? 0 : m_pChannel->GetId();
}

int CChannelProtocol::Push(CPackage* package, CProtocol* /*upper*/) {
    if (m_pChannel->IsDatagram()) {
        return m_pChannel->Write(package->Length(), package->Address()) == package->Length() ? 0 : -1;
    }
    if (m_sendCache.PushBack(package->Address(), package->Length()) == nullptr) {
        return -1;
    }
    return m_bNoDelay ? Flush() : 0;
}

int CChannelProtocol::Flush() {
    if (!m_pChannel->CheckConnection()) {
        return 0;
    }
    for (int chunk = 0; chunk < kFlushChunkCount; chunk++) {
        int length = kFlushChunkSize;
        const char* data = m_sendCache.GetData(&length);
        if (data == nullptr || length == 0) {
            break;
        }
        const int written = m_pChannel->Write(length, data);
        if (written < 0) {
            SendSessionEvent(EVENT_CHANNEL_WRITE_ERROR, 0);
            return written;
        }
        m_sendCache.PopFront(written, false);
        if (written < length) {
            break;
        }
    }
    return 0;
}

}  // namespace dravo_vbn
