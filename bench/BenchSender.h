// The sender: serves the recorded handshake and a stream to its clients over loopback, plain or TLS, from a
// thread of its own.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchStreams.h"
#include "BenchSupport.h"

namespace kesto_bench {

class CSenderLink;

// Serves its clients (connecting one after the other) on its own thread: the handshake as soon as each
// connects, then, on Go, the bulk (whole blocks, numbered on from the handshake; one client) or the latency
// packages at their fixed pace to every client, each client from a thread of its own; then reads and drops
// what the clients send until the object ends.
class CSender {
public:
    // The bulk of blocks * block records, or (blocks 0) the latency stream; both outlive the sender.
    // tls: the server context when the clients speak TLS.
    CSender(const std::string& handshake, TStream* stream, int64_t blocks, DWORD firstSequenceNo,
            int clients = 1, SSL_CTX* tls = nullptr)
        : m_Handshake(handshake),
          m_pStream(stream),
          m_nBlocks(blocks),
          m_nSequenceNo(firstSequenceNo),
          m_nPort(0),
          m_pTls(tls),
          m_bStop(false),
          m_bGo(false),
          m_nStartNs(0),
          m_WriteNs(static_cast<size_t>(clients),
                    std::vector<int64_t>(blocks == 0 ? stream->sequenceOffsets.size() : 0)) {
        m_Listener = ListenLoopback(&m_nPort);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CSender();
    // Waits until every client closed its connection.
    void Join() {
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }
    int GetPort() const { return m_nPort; }
    std::string GetLocation() const {
        return (m_pTls != nullptr ? "ssl://127.0.0.1:" : "tcp://127.0.0.1:") + std::to_string(m_nPort);
    }
    void Go() { m_bGo = true; }
    // When the first byte after the handshake was written; 0 before.
    int64_t StartNs() const { return m_nStartNs.load(); }
    // Latency stream: when each package was written to the client-th to connect; read once all arrived.
    const std::vector<int64_t>& WriteNs(int client) const { return m_WriteNs[static_cast<size_t>(client)]; }

private:
    void Run();
    bool SendBulk(CSenderLink& client);
    // Each client from a thread of its own: one thread writing to two fell behind the pace, its writes then
    // coming back to back, since on loopback every send also runs the receiving side's input processing.
    bool SendPaced(const std::vector<std::unique_ptr<CSenderLink>>& clients);
    bool SendPacedTo(CSenderLink& link, size_t client, int64_t start);

    const std::string& m_Handshake;
    TStream* m_pStream;
    int64_t m_nBlocks;
    DWORD m_nSequenceNo;
    int m_Listener;
    int m_nPort;
    SSL_CTX* m_pTls;
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bGo;
    std::atomic<int64_t> m_nStartNs;
    std::vector<std::vector<int64_t>> m_WriteNs;
    std::thread m_Thread;
};

}  // namespace kesto_bench
