// Bottom layer of every stack: reads the channel into its receive buffer and writes its send cache out.
#pragma once

#include "channelprotocol/ChannelPackage.h"
#include "channelprotocol/Protocol.h"
#include "datastruct/CacheList.h"

namespace dravo_vbn {

class CChannel;

// Nodes each channel protocol made from now on keeps ready in its send cache (1000 at load).
void SetSendCacheNodes(int count);

class CChannelProtocol : public CProtocol {
public:
    static constexpr int kSendCacheNodeSize = 0x8000;
    static constexpr int kFlushChunkSize = 8192;
    static constexpr int kFlushChunkCount = 8;
    // One readiness notice reads until the channel would block, or at most this many receive buffers'
    // worth of bytes, so that a peer that never stops sending leaves timers and other sockets their turn.
    static constexpr int kReadBudgetBuffers = 8;
    static constexpr int kFlushTimerId = 1;
    static constexpr int kFlushIntervalMs = 1000;

    // The channel stays owned by the caller (the session).
    CChannelProtocol(CReactor* reactor, CChannel* channel, int receiveSize);

    int HandleInput() override;
    int HandleOutput() override;
    void OnTimer(int timerId) override;
    void GetIds(int* readId, int* writeId) override;
    int Push(CPackage* package, CProtocol* upper) override;

    // On a new connection's channel (still owned by the caller): nothing received or waiting to be sent is
    // kept; the buffers and the no-delay setting stay.
    void Restart(CChannel* channel);
    // Writes what the send cache holds, in bounded chunks; negative after a write error.
    int Flush();
    // From now on every package is written out as soon as it is pushed.
    void EnableNoDelay() { m_bNoDelay = true; }

private:
    CChannelPackage m_recvBuffer;
    CCacheList m_sendCache;
    bool m_bNoDelay;
    CChannel* m_pChannel;
};

}  // namespace dravo_vbn
