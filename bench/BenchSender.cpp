/*
 * Plays the server's part on a thread that Run drives: accept the expected clients, send the
 * handshake to each, wait for Go, stream the bulk or the paced packages, then drain what the
 * clients send back. A CSenderLink hides whether a connection is TLS and stays closed after its
 * first failure. The owner steers the thread through the m_bGo and m_bStop flags, which its loops
 * poll.
 */
#include "BenchSender.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/ByteOrder.h"

namespace kesto_bench {

// One connection at the sender's end, plain or TLS; the TLS handshake runs when it is made.
class CSenderLink {
public:
    // tls: the server context, or null for plain TCP.
    CSenderLink(int fd, SSL_CTX* tls) : m_nFd(fd), m_pConnection(nullptr), m_bOpen(fd >= 0) {
        if (m_bOpen && tls != nullptr) {
            m_pConnection = SSL_new(tls);
            m_bOpen = m_pConnection != nullptr && SSL_set_fd(m_pConnection, fd) == 1 &&
                      SSL_accept(m_pConnection) == 1;
        }
    }
    ~CSenderLink() {
        SSL_free(m_pConnection);
        if (m_nFd >= 0) {
            close(m_nFd);
        }
    }
    CSenderLink(const CSenderLink&) = delete;
    CSenderLink& operator=(const CSenderLink&) = delete;

    bool IsOpen() const { return m_bOpen; }
    bool Send(const char* data, size_t length) {
        if (!m_bOpen) {
            return false;
        }
        if (m_pConnection == nullptr) {
            return m_bOpen = SendAll(m_nFd, data, length);
        }
        for (size_t sent = 0; sent < length && m_bOpen;) {
            const int n = SSL_write(m_pConnection, data + sent, static_cast<int>(length - sent));
            m_bOpen = n > 0;
            sent += m_bOpen ? static_cast<size_t>(n) : 0;
        }
        return m_bOpen;
    }
    // Takes and drops what the client sent when it sent something within 10 ms; false once it closed.
    bool Drop(char* buffer, int size) {
        // A closed peer also ends the poll, and the read then returns 0 or less; a quiet 10 ms
        // leaves the link open.
        pollfd readable = {m_nFd, POLLIN, 0};
        if (m_bOpen && poll(&readable, 1, 10) > 0) {
            m_bOpen = (m_pConnection == nullptr ? recv(m_nFd, buffer, static_cast<size_t>(size), 0)
                                                : SSL_read(m_pConnection, buffer, size)) > 0;
        }
        return m_bOpen;
    }

private:
    int m_nFd;
    SSL* m_pConnection;
    bool m_bOpen;
};

// The stop flag goes up before the join, or the thread could go on waiting for Go; the listener is
// closed last because the thread accepts on it.
CSender::~CSender() {
    m_bStop = true;
    Join();
    close(m_Listener);
}

void CSender::Run() {
    PinThisThread(g_Pinning.sender);
    std::vector<std::unique_ptr<CSenderLink>> clients;
    bool open = true;
    // m_WriteNs has one row per client even for bulk, where the rows are empty, so its size is the
    // number to accept.
    while (open && clients.size() < m_WriteNs.size()) {
        clients.emplace_back(new CSenderLink(AcceptOne(m_Listener, m_bStop), m_pTls));
        open = clients.back()->Send(m_Handshake.data(), m_Handshake.size());
    }
    while (open && !m_bGo && !m_bStop) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (open && m_bGo) {
        open = m_nBlocks > 0 ? SendBulk(*clients[0]) : SendPaced(clients);
    }
    std::vector<char> buffer(1 << 12);
    while (open && !m_bStop) {
        for (const std::unique_ptr<CSenderLink>& client : clients) {
            // Drop stands before the && so that the remaining clients are still read in the round
            // in which one closes; the loop ends after that round.
            open = client->Drop(buffer.data(), static_cast<int>(buffer.size())) && open;
        }
    }
}

bool CSender::SendBulk(CSenderLink& client) {
    char* bytes = &m_pStream->bytes[0];
    m_nStartNs = NowNs();
    for (int64_t block = 0; block < m_nBlocks && !m_bStop; block++) {
        for (size_t offset : m_pStream->sequenceOffsets) {
            // Numbers run on across blocks: with 200 packages and a first number of 5, the first
            // block carries 5 to 204 and the second starts at 205.
            dravo_vbn::StoreU32BE(bytes + offset, m_nSequenceNo++);
        }
        if (!client.Send(bytes, m_pStream->bytes.size())) {
            return false;
        }
    }
    return true;
}

bool CSender::SendPaced(const std::vector<std::unique_ptr<CSenderLink>>& clients) {
    const int64_t start = NowNs();
    m_nStartNs = start;
    std::atomic<bool> sent(true);
    std::vector<std::thread> others;
    for (size_t k = 1; k < clients.size(); k++) {
        others.emplace_back([&, k] {
            PinThisThread(-1);
            if (!SendPacedTo(*clients[k], k, start)) {
                sent = false;
            }
        });
    }
    if (!SendPacedTo(*clients[0], 0, start)) {
        sent = false;
    }
    for (std::thread& other : others) {
        other.join();
    }
    return sent;
}

bool CSender::SendPacedTo(CSenderLink& link, size_t client, int64_t start) {
    const std::vector<size_t>& offsets = m_pStream->sequenceOffsets;
    for (size_t i = 0; i < offsets.size() && !m_bStop; i++) {
        const size_t begin = offsets[i] - kSequenceNoOffset;
        const size_t end =
            i + 1 < offsets.size() ? offsets[i + 1] - kSequenceNoOffset : m_pStream->bytes.size();
        // Counted from the common start, not from the previous write, so one late package does not
        // shift the schedule of the later ones.
        const int64_t due = start + static_cast<int64_t>(i) * kLatencyIntervalNs;
        // Spins because a sleep may wake later than asked.
        while (NowNs() < due) {
        }
        m_WriteNs[client][i] = NowNs();
        if (!link.Send(m_pStream->bytes.data() + begin, end - begin)) {
            return false;
        }
    }
    return true;
}

}  // namespace kesto_bench
