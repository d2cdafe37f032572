// The headline figures of the market-data interface over loopback TCP. A sender thread writes streams built
// before the clock starts, in large buffers, so that the figures are the library's and not the sender's:
// - for four stream shapes (full records and deltas, one and seven records per package): records per
//   second to OnRtnDepthMarketData, the rate of a plain recv loop over the same bytes from the same sender,
//   and their ratio;
// - at a fixed offered rate of 100,000 records per second: median and 99th percentile from the sender's
//   write to the callback, beside those from the sender's write to a plain recv loop's return; from the
//   moment the reactor thread could read the package's bytes (its readiness wait returning, or a later read
//   of the same notice beginning) to the callback, split into the read (the kernel's work, which the plain
//   loop does inside its own figure too: on loopback it includes the acknowledgement the read sends and the
//   sender's handling of it) and the library's own share, from the read's return to the callback. Each
//   client has a sender thread of its own, so that both keep to the pace; how far they fell behind it is
//   printed.
// - full records one per package over TLS: records per second to the callback beside a plain SSL_read loop
//   over the same bytes from the same sender.
// Every rate is the best and the median of kAttempts alternating runs of the API and the plain loop.
// The login, subscription and snapshots each connection starts with are recorded once from the test front.
//
//   bench_mdapi [records per shape]      (default 2000000)
//   KESTO_BENCH_CPUS=2,3 bench_mdapi     the sender thread on core 2, the API's threads and the plain loops
//                                        on core 3
// The instruction counts per record come from two modes run by bench/callgrind-per-record:
//   bench_mdapi --serve SHAPE RECORDS    the sender in a process of its own, for one client; prints
//                                        "port P records R" (R: whole blocks, about RECORDS)
//   bench_mdapi --receive PORT RECORDS   a client of the exported interface taking the handshake and
//                                        RECORDS records from it, then ending
// SHAPE: full1, full7, delta1 or delta7.
#include <arpa/inet.h>
#include <ftw.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KestoQrvcMdApi.h"
#include "compressprotocol/CompressPackage.h"
#include "init/LibraryInit.h"
#include "platform/ByteOrder.h"
#include "platform/Socket.h"
#include "qrvfield/QrvData.h"
#include "qrvfield/QrvMessages.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/QRVCSession.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/TestPki.h"
#include "testfront/DepthRecord.h"
#include "testfront/TestFront.h"
#include "xmpprotocol/XMPPackage.h"

namespace {

typedef std::chrono::steady_clock TClock;

int64_t ThreadCpuNs() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch()).count();
}

// On the reactor thread: when the bytes of its last read became the library's to handle. Bytes the first
// read after a readiness wait takes were there when the wait returned; a later read of the same notice takes
// bytes that may have come since, and they are dated when that read began.
thread_local int64_t t_PollReturnNs = 0;
thread_local bool t_bReadSincePoll = true;
thread_local int64_t t_ReadableNs = 0;
thread_local int64_t t_ReadReturnNs = 0;

}  // namespace

// The link wraps every poll and recv of this program (the library, linked in statically, included).
extern "C" int __real_poll(pollfd* fds, nfds_t count, int timeoutMs);
extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeoutMs) {
    const int ready = __real_poll(fds, count, timeoutMs);
    if (ready > 0) {
        t_PollReturnNs = NowNs();
        t_bReadSincePoll = false;
    }
    return ready;
}
extern "C" ssize_t __real_recv(int fd, void* buffer, size_t size, int flags);
extern "C" ssize_t __wrap_recv(int fd, void* buffer, size_t size, int flags) {
    const int64_t start = NowNs();
    const ssize_t n = __real_recv(fd, buffer, size, flags);
    if (n > 0) {
        t_ReadReturnNs = NowNs();
        t_ReadableNs = t_bReadSincePoll ? start : t_PollReturnNs;
        t_bReadSincePoll = true;
    }
    return n;
}

namespace {

const int kWaitMs = 60000;
const int64_t kDefaultRecords = 2000000;
const int kInstruments = 256;
// Rounds of every instrument in one block of the bulk stream: even, so each instrument ends the block
// where it began (its deltas can be sent again), and rounds * instruments a multiple of seven.
const int kBlockRounds = 14;
const int kLatencyRecords = 50000;
const int64_t kLatencyIntervalNs = 10000;  // 100,000 records per second
const int kRawBufferSize = 1 << 18;
const int kAttempts = 5;

bool Fail(const char* what) {
    fprintf(stderr, "bench_mdapi: %s\n", what);
    return false;
}

// The processors the program started with, for threads no core is named for.
cpu_set_t g_StartCpus;

void PinThisThread(int cpu) {
    if (cpu < 0) {
        pthread_setaffinity_np(pthread_self(), sizeof g_StartCpus, &g_StartCpus);
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) {
        fprintf(stderr, "bench_mdapi: cannot pin a thread to core %d\n", cpu);
    }
}

// KESTO_BENCH_CPUS="sender,api": the cores of the sender thread and of the API (whose threads inherit the
// set of the thread that makes it); -1 each when unset.
struct TPinning {
    int sender = -1;
    int api = -1;
};

bool ReadPinning(TPinning* pinning) {
    const char* text = getenv("KESTO_BENCH_CPUS");
    if (text == nullptr || text[0] == '\0') {
        return true;
    }
    if (sscanf(text, "%d,%d", &pinning->sender, &pinning->api) != 2 || pinning->sender < 0 ||
        pinning->api < 0) {
        return Fail("KESTO_BENCH_CPUS wants two core numbers, as in 2,3");
    }
    return true;
}

TPinning g_Pinning;

class CScratchDir {
public:
    CScratchDir() {
        char pattern[] = "/tmp/bench-mdapi-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_Path = made != nullptr ? made : "/tmp";
    }
    ~CScratchDir() { nftw(m_Path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
    std::string FlowPath(const std::string& name) const { return m_Path + "/" + name + "/"; }

private:
    static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

    std::string m_Path;
};

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    dravo_vbn::SocketSetNoDelay(fd);
    return fd;
}

// A listener on 127.0.0.1 at a port the system chooses.
int ListenLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// The one connection to listener, or -1 once stop is set.
int AcceptOne(int listener, const std::atomic<bool>& stop) {
    pollfd waiting = {listener, POLLIN, 0};
    while (!stop) {
        if (poll(&waiting, 1, 10) > 0) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                dravo_vbn::SocketSetNoDelay(fd);
            }
            return fd;
        }
    }
    return -1;
}

bool SendAll(int fd, const char* data, size_t length) {
    size_t sent = 0;
    while (sent < length) {
        const ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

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

// A relay between one client and the front that keeps every byte the front sent.
class CRecordingRelay {
public:
    explicit CRecordingRelay(int frontPort) : m_nFrontPort(frontPort), m_nPort(0), m_bStop(false) {
        m_Listener = ListenLoopback(&m_nPort);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CRecordingRelay() {
        Finish();
        close(m_Listener);
    }
    std::string GetLocation() const { return "tcp://127.0.0.1:" + std::to_string(m_nPort); }
    // Ends the relay; every byte from the front it passed on.
    const std::string& Finish() {
        m_bStop = true;
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
        return m_FrontBytes;
    }

private:
    void Run() {
        const int client = AcceptOne(m_Listener, m_bStop);
        const int front = client >= 0 ? ConnectLoopback(m_nFrontPort) : -1;
        std::vector<char> buffer(1 << 16);
        bool open = client >= 0 && front >= 0;
        while (open && !m_bStop) {
            pollfd ends[2] = {{client, POLLIN, 0}, {front, POLLIN, 0}};
            if (poll(ends, 2, 10) <= 0) {
                continue;
            }
            for (int i = 0; i < 2 && open; i++) {
                if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const ssize_t n = recv(ends[i].fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                if (i == 1) {
                    m_FrontBytes.append(buffer.data(), static_cast<size_t>(n));
                }
                open = SendAll(i == 0 ? front : client, buffer.data(), static_cast<size_t>(n));
            }
        }
        if (client >= 0) {
            close(client);
        }
        if (front >= 0) {
            close(front);
        }
    }

    int m_nFrontPort;
    int m_Listener;
    int m_nPort;
    std::atomic<bool> m_bStop;
    std::thread m_Thread;
    // Touched by the relay's thread only, until Finish.
    std::string m_FrontBytes;
};

// Framed market-data packages as the front sends them on its notification series (QRVC in the
// compression layer, method none, in XMP), with where each one's sequence number lies.
struct TStream {
    std::string bytes;
    std::vector<size_t> sequenceOffsets;
    int64_t records = 0;
};

const size_t kQRVCOffset = dravo_vbn::XMP_HEADER_LENGTH + sizeof(dravo_vbn::TCompressHeader);
const size_t kSequenceNoOffset = kQRVCOffset + offsetof(dravo_vbn::TQRVCHeader, SequenceNo);

class CStreamWriter {
public:
    static constexpr int kPackageRoom = 4000;

    explicit CStreamWriter(int topic) : m_nTopic(topic) {
        m_Package.ConstructAllocate(kPackageRoom,
                                    dravo_vbn::QRVC_HEADER_LENGTH + static_cast<int>(kQRVCOffset));
    }

    void Append(DWORD tid, const CQRVMavoDepthMarketDataField* records, int count, DWORD sequenceNo,
                TStream* stream) {
        const dravo_vbn::CFieldDescribe& describe = CQRVMavoDepthMarketDataFieldDescribe;
        m_Package.PreparePackage(tid, dravo_vbn::CHAIN_LAST);
        dravo_vbn::TQRVCHeader* header = m_Package.GetQRVCHeader();
        header->SetRequestID(static_cast<DWORD>(m_nTopic) & 0xFFFFu);
        header->SetSequenceSeries(0);
        header->SetSequenceNo(sequenceNo);
        for (int i = 0; i < count; i++) {
            char* data = m_Package.AllocField(describe.GetFieldID(),
                                              static_cast<uint16_t>(describe.GetStreamLength()));
            describe.StructToStream(reinterpret_cast<const char*>(&records[i]), data,
                                    m_Package.IsPlainCopy());
        }
        m_Package.MakePackage();
        dravo_vbn::CCompressPackage compressed;
        compressed.Wrap(&m_Package);
        compressed.PushHeader(static_cast<uint8_t>(dravo_vbn::CQRVCSession::kQRVCActiveId),
                              dravo_vbn::COMPRESS_METHOD_NONE);
        dravo_vbn::CXMPPackage framed;
        framed.Wrap(&compressed);
        framed.PushHeader(static_cast<uint8_t>(dravo_vbn::CQRVCSession::kCompressActiveId));
        framed.MakePackage();
        stream->sequenceOffsets.push_back(stream->bytes.size() + kSequenceNoOffset);
        stream->bytes.append(framed.Address(), static_cast<size_t>(framed.Length()));
        stream->records += count;
    }

private:
    int m_nTopic;
    dravo_vbn::CQRVCPackage m_Package;
};

// The highest sequence number of the notification series among the front's framed packages in bytes.
DWORD LastNotificationSequence(const std::string& bytes) {
    DWORD last = 0;
    size_t at = 0;
    while (at + dravo_vbn::XMP_HEADER_LENGTH <= bytes.size()) {
        const char* frame = bytes.data() + at;
        const size_t extension = static_cast<uint8_t>(frame[1]);
        const size_t content = dravo_vbn::LoadU16BE(frame + 2);
        const char* body = frame + dravo_vbn::XMP_HEADER_LENGTH + extension;
        if (frame[0] == dravo_vbn::CQRVCSession::kCompressActiveId && extension == 0 &&
            content >= sizeof(dravo_vbn::TCompressHeader) + dravo_vbn::QRVC_HEADER_LENGTH &&
            at + kQRVCOffset + dravo_vbn::QRVC_HEADER_LENGTH <= bytes.size() &&
            body[1] == dravo_vbn::COMPRESS_METHOD_NONE) {
            dravo_vbn::TQRVCHeader header;
            memcpy(&header, body + sizeof(dravo_vbn::TCompressHeader), sizeof header);
            if (header.GetSequenceSeries() == 0) {
                last = std::max(last, header.GetSequenceNo());
            }
        }
        at += dravo_vbn::XMP_HEADER_LENGTH + extension + content;
    }
    return last;
}

// What every connection starts with, recorded from the test front, and the instruments' states after it.
struct THandshake {
    std::string bytes;
    std::vector<std::string> instruments;
    std::vector<CQRVMavoDepthMarketDataField> states;
    int topic = 0;
};

// The two states each instrument alternates between in the bulk streams.
struct TAlternation {
    std::vector<CQRVMavoDepthMarketDataField> from;
    std::vector<CQRVMavoDepthMarketDataField> to;
};

TAlternation MakeAlternation(const THandshake& handshake) {
    TAlternation alternation;
    alternation.from = handshake.states;
    for (CQRVMavoDepthMarketDataField record : handshake.states) {
        record.LastPrice += 1;
        record.Volume += 3;
        record.Turnover += 1000;
        record.BidPrice1 += 1;
        record.AskPrice1 += 1;
        record.BidVolume1 += 2;
        record.UpdateMillisec = (record.UpdateMillisec + 500) % 1000;
        kesto_testfront::MakeCanonicalDepth(&record);
        alternation.to.push_back(record);
    }
    return alternation;
}

// One block of kBlockRounds rounds over every instrument, perPackage records of one kind to a package.
TStream MakeBlock(const THandshake& handshake, const TAlternation& alternation, bool full, int perPackage) {
    CStreamWriter writer(handshake.topic);
    TStream block;
    std::vector<CQRVMavoDepthMarketDataField> package;
    const DWORD tid = full ? TID_RtnDepthMarketData : TID_RtnDepthMarketDataDelta;
    for (int round = 0; round < kBlockRounds; round++) {
        const bool forth = round % 2 == 0;
        for (size_t i = 0; i < alternation.from.size(); i++) {
            const CQRVMavoDepthMarketDataField& target = forth ? alternation.to[i] : alternation.from[i];
            CQRVMavoDepthMarketDataField record = target;
            if (!full) {
                kesto_testfront::MakeDepthDelta(forth ? alternation.from[i] : alternation.to[i], target,
                                                &record);
            }
            package.push_back(record);
            if (static_cast<int>(package.size()) == perPackage) {
                writer.Append(tid, package.data(), perPackage, 0, &block);
                package.clear();
            }
        }
    }
    return block;
}

// One full record of the first instrument per package, its Volume the package's number from 0.
TStream MakeLatencyStream(const THandshake& handshake, DWORD firstSequenceNo) {
    CStreamWriter writer(handshake.topic);
    TStream stream;
    CQRVMavoDepthMarketDataField record = handshake.states[0];
    for (int i = 0; i < kLatencyRecords; i++) {
        record.Volume = i;
        writer.Append(TID_RtnDepthMarketData, &record, 1, firstSequenceNo + static_cast<DWORD>(i), &stream);
    }
    return stream;
}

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
    ~CSender() {
        m_bStop = true;
        Join();
        close(m_Listener);
    }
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
    void Run() {
        PinThisThread(g_Pinning.sender);
        std::vector<std::unique_ptr<CSenderLink>> clients;
        bool open = true;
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
                open = client->Drop(buffer.data(), static_cast<int>(buffer.size())) && open;
            }
        }
    }

    bool SendBulk(CSenderLink& client) {
        char* bytes = &m_pStream->bytes[0];
        m_nStartNs = NowNs();
        for (int64_t block = 0; block < m_nBlocks && !m_bStop; block++) {
            for (size_t offset : m_pStream->sequenceOffsets) {
                dravo_vbn::StoreU32BE(bytes + offset, m_nSequenceNo++);
            }
            if (!client.Send(bytes, m_pStream->bytes.size())) {
                return false;
            }
        }
        return true;
    }

    // Each client from a thread of its own: one thread writing to two fell behind the pace, its writes then
    // coming back to back, since on loopback every send also runs the receiving side's input processing.
    bool SendPaced(const std::vector<std::unique_ptr<CSenderLink>>& clients) {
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

    bool SendPacedTo(CSenderLink& link, size_t client, int64_t start) {
        const std::vector<size_t>& offsets = m_pStream->sequenceOffsets;
        for (size_t i = 0; i < offsets.size() && !m_bStop; i++) {
            const size_t begin = offsets[i] - kSequenceNoOffset;
            const size_t end =
                i + 1 < offsets.size() ? offsets[i + 1] - kSequenceNoOffset : m_pStream->bytes.size();
            const int64_t due = start + static_cast<int64_t>(i) * kLatencyIntervalNs;
            while (NowNs() < due) {
            }
            m_WriteNs[client][i] = NowNs();
            if (!link.Send(m_pStream->bytes.data() + begin, end - begin)) {
                return false;
            }
        }
        return true;
    }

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

// Logs in on connection, subscribes once logged in, and counts the records that arrive; in latency mode
// also notes when each latency record (numbered by its Volume) arrived and the library's share of it.
class CBenchSpi : public CKestoQrvcMdSpi {
public:
    CBenchSpi(CKestoQrvcMdApi* api, const std::vector<std::string>& instruments)
        : m_pApi(api),
          m_Instruments(instruments),
          m_nSubscribed(0),
          m_bLoggedIn(false),
          m_nRecords(0),
          m_nTarget(-1),
          m_nLastNs(0),
          m_bLatency(false) {}

    void OnFrontConnected() override {
        CKestoQrvcReqUserLoginField login;
        memset(&login, 0, sizeof login);
        strcpy(login.BrokerID, "9999");
        strcpy(login.UserID, "bench");
        strcpy(login.Password, "bench");
        m_pApi->ReqUserLogin(&login, 1);
    }
    void OnRspUserLogin(CKestoQrvcRspUserLoginField*, CKestoQrvcRspInfoField* info, int, bool) override {
        if (info != nullptr && info->ErrorID != 0) {
            return;
        }
        std::vector<char*> ids;
        for (std::string& id : m_Instruments) {
            ids.push_back(&id[0]);
        }
        m_pApi->SubscribeMarketData(ids.data(), static_cast<int>(ids.size()));
        Notify([this] { m_bLoggedIn = true; });
    }
    void OnRspSubMarketData(CKestoQrvcSpecificInstrumentField*, CKestoQrvcRspInfoField*, int, bool) override {
        Notify([this] { m_nSubscribed++; });
    }
    // The clock is read only where a figure needs it, so the callback costs the throughput runs little.
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField* depth) override {
        if (m_bLatency.load(std::memory_order_acquire) && depth->Volume >= 0 &&
            depth->Volume < static_cast<int>(m_ArrivalNs.size())) {
            const int64_t now = NowNs();
            m_ArrivalNs[static_cast<size_t>(depth->Volume)] = now;
            m_ShareNs[static_cast<size_t>(depth->Volume)] = now - t_ReadReturnNs;
            m_ReadNs[static_cast<size_t>(depth->Volume)] = t_ReadReturnNs - t_ReadableNs;
        }
        // The reactor thread alone counts.
        const int64_t count = m_nRecords.load(std::memory_order_relaxed) + 1;
        m_nRecords.store(count, std::memory_order_relaxed);
        const int64_t target = m_nTarget.load(std::memory_order_relaxed);
        if (count == 1 && target > 0) {
            m_nFirstCpuNs = ThreadCpuNs();
        }
        if (count == target || target < 0) {
            const int64_t now = NowNs();
            const int64_t cpu = ThreadCpuNs();
            Notify([&] {
                m_nLastNs = now;
                m_nLastCpuNs = cpu;
            });
        }
    }

    // Logged in, subscribed and every snapshot in.
    bool WaitReady() {
        std::unique_lock<std::mutex> guard(m_Lock);
        return m_Changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] {
            return m_bLoggedIn && m_nSubscribed >= static_cast<int>(m_Instruments.size()) &&
                   m_nRecords.load() >= static_cast<int64_t>(m_Instruments.size());
        });
    }
    // Counts records from now on up to count; latency records go into the tables from now on.
    void Expect(int64_t count, bool latency) {
        m_ArrivalNs.assign(latency ? static_cast<size_t>(count) : 0, 0);
        m_ShareNs.assign(m_ArrivalNs.size(), 0);
        m_ReadNs.assign(m_ArrivalNs.size(), 0);
        m_nRecords = 0;
        m_nTarget = count;
        m_bLatency.store(latency, std::memory_order_release);
    }
    // When the count-th record arrived; 0 when it did not in time.
    int64_t WaitRecords() {
        std::unique_lock<std::mutex> guard(m_Lock);
        if (!m_Changed.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                                [&] { return m_nRecords.load() >= m_nTarget.load(); })) {
            return 0;
        }
        return m_nLastNs;
    }
    // The reactor thread's processor time from the first record to the last one waited for (the first
    // one's own time not included): less disturbed than the wall clock by other work on the machine.
    int64_t CpuNs() const { return m_nLastCpuNs - m_nFirstCpuNs; }
    // Read once WaitRecords returned.
    const std::vector<int64_t>& ArrivalNs() const { return m_ArrivalNs; }
    const std::vector<int64_t>& ShareNs() const { return m_ShareNs; }
    const std::vector<int64_t>& ReadNs() const { return m_ReadNs; }

private:
    template <typename F>
    void Notify(F change) {
        std::lock_guard<std::mutex> guard(m_Lock);
        change();
        m_Changed.notify_all();
    }

    CKestoQrvcMdApi* m_pApi;
    std::vector<std::string> m_Instruments;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    int m_nSubscribed;
    bool m_bLoggedIn;
    std::atomic<int64_t> m_nRecords;
    std::atomic<int64_t> m_nTarget;
    int64_t m_nLastNs;
    // Written on the reactor thread; the last one read under the lock.
    int64_t m_nFirstCpuNs = 0;
    int64_t m_nLastCpuNs = 0;
    std::atomic<bool> m_bLatency;
    std::vector<int64_t> m_ArrivalNs;
    std::vector<int64_t> m_ShareNs;
    std::vector<int64_t> m_ReadNs;
};

// One market-data API object with its callback object, ended with the object.
class CBenchClient {
public:
    CBenchClient(const std::string& flowPath, const std::vector<std::string>& instruments)
        : m_pApi(CKestoQrvcMdApi::CreateQrvcMdApi(flowPath.c_str(), false, false)),
          m_Spi(m_pApi, instruments) {
        m_pApi->RegisterSpi(&m_Spi);
    }
    ~CBenchClient() { m_pApi->Release(); }
    void Start(const std::string& location) {
        std::string address = location;
        m_pApi->RegisterFront(&address[0]);
        m_pApi->Init();
    }
    CBenchSpi& Spi() { return m_Spi; }

private:
    CKestoQrvcMdApi* m_pApi;
    CBenchSpi m_Spi;
};

// A plain socket reading from a sender: the handshake, after which onHandshake runs, then total bulk bytes;
// each return's time goes to onRead with the bulk bytes received so far. With tls (a client context) a
// plain SSL_read loop over a TLS connection instead.
template <class TOnHandshake, class TOnRead>
bool RawReceive(int port, const std::string& handshake, size_t total, TOnHandshake onHandshake,
                TOnRead onRead, SSL_CTX* tls = nullptr) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) {
        return false;
    }
    SSL* connection = tls != nullptr ? SSL_new(tls) : nullptr;
    if (tls != nullptr &&
        (connection == nullptr || SSL_set_fd(connection, fd) != 1 || SSL_connect(connection) != 1)) {
        SSL_free(connection);
        close(fd);
        return false;
    }
    std::vector<char> buffer(kRawBufferSize);
    size_t received = 0;
    const size_t expected = handshake.size() + total;
    while (received < expected) {
        if (received == handshake.size()) {
            onHandshake();
        }
        const ssize_t n = connection != nullptr
                              ? SSL_read(connection, buffer.data(), static_cast<int>(buffer.size()))
                              : recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            break;
        }
        received += static_cast<size_t>(n);
        if (received > handshake.size()) {
            onRead(NowNs(), received - handshake.size());
        }
    }
    SSL_free(connection);
    close(fd);
    return received == expected;
}

bool RecordHandshake(const std::string& flowPath, THandshake* handshake) {
    kesto_testfront::TTestFrontOptions options;
    options.instruments.clear();
    for (int i = 0; i < kInstruments; i++) {
        char id[16];
        snprintf(id, sizeof id, "bm%04d", i);
        options.instruments.push_back(id);
    }
    kesto_testfront::CTestFront front(options);
    const int port = front.Start(0);
    handshake->instruments = options.instruments;
    handshake->topic = front.GetMarketDataTopic();
    {
        CRecordingRelay relay(port);
        {
            CBenchClient client(flowPath, handshake->instruments);
            client.Start(relay.GetLocation());
            if (!client.Spi().WaitReady()) {
                return Fail("the API did not log in and subscribe through the relay");
            }
        }
        handshake->bytes = relay.Finish();
    }
    for (const std::string& id : handshake->instruments) {
        CQRVMavoDepthMarketDataField record;
        if (!front.GetInstrumentRecord(id, &record)) {
            return Fail("an instrument is missing from the front");
        }
        handshake->states.push_back(record);
    }
    return true;
}

// The TLS ends of the TLS shape: a sender's server context, a client context for the plain SSL_read
// loop, and the API's certificate files, all from a throw-away CA.
class CTlsEnds {
public:
    CTlsEnds() : m_pServer(SSL_CTX_new(TLS_server_method())), m_pClient(SSL_CTX_new(TLS_client_method())) {}
    ~CTlsEnds() {
        SSL_CTX_free(m_pServer);
        SSL_CTX_free(m_pClient);
    }
    CTlsEnds(const CTlsEnds&) = delete;
    CTlsEnds& operator=(const CTlsEnds&) = delete;

    // Loads the sender's certificate and registers the API's with the library, as an application would.
    // The sender offers the cheapest strong suite, so that its encryption limits the rates less.
    bool Load() {
        if (m_pServer == nullptr || m_pClient == nullptr ||
            SSL_CTX_set_ciphersuites(m_pServer, "TLS_AES_128_GCM_SHA256") != 1 ||
            SSL_CTX_use_certificate_file(m_pServer, m_Pki.Path("server.pem").c_str(), SSL_FILETYPE_PEM) !=
                1 ||
            SSL_CTX_use_PrivateKey_file(m_pServer, m_Pki.Path("server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
            return Fail("the TLS sender's certificate did not load");
        }
        if (dravo_vbn::GetSslNetworkFactory()->RegisterCertificate(false, m_Pki.Path("client.pem").c_str(),
                                                                   m_Pki.Path("client.key").c_str(),
                                                                   m_Pki.Path("ca.pem").c_str(), "") != 0) {
            return Fail("the API's certificate files did not load");
        }
        return true;
    }
    SSL_CTX* Server() const { return m_pServer; }
    SSL_CTX* Client() const { return m_pClient; }

private:
    dravo_vbn::test::CTestPki m_Pki;
    SSL_CTX* m_pServer;
    SSL_CTX* m_pClient;
};

// Transport of a shape: plain TCP, or TLS with its two contexts.
struct TTransport {
    SSL_CTX* server = nullptr;
    SSL_CTX* plainClient = nullptr;
};

struct TRates {
    double best = 0;
    double median = 0;
};

TRates BestAndMedian(std::vector<double> rates) {
    std::sort(rates.begin(), rates.end());
    TRates figures;
    figures.best = rates.back();
    figures.median = rates[rates.size() / 2];
    return figures;
}

struct TShapeResult {
    TRates api;
    TRates raw;
    // Of each attempt's pair of runs.
    TRates ratio;
    // Processor time of the reactor thread per record, the least of the attempts.
    double cpuNsPerRecord = 0;
};

// kAttempts alternating runs each of the API and the plain socket; the best shows what the code can do
// (other work on the machine only ever slows a run down), the median how far runs swing.
bool MeasureShape(const CScratchDir& scratch, const THandshake& handshake, TStream* block, int64_t blocks,
                  const std::string& name, const TTransport& transport, TShapeResult* result) {
    const DWORD firstSequenceNo = LastNotificationSequence(handshake.bytes) + 1;
    const int64_t records = blocks * block->records;
    std::vector<double> apiRates;
    std::vector<double> rawRates;
    std::vector<double> ratios;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        {
            CSender sender(handshake.bytes, block, blocks, firstSequenceNo, 1, transport.server);
            CBenchClient client(scratch.FlowPath(name + "-" + std::to_string(attempt)),
                                handshake.instruments);
            client.Start(sender.GetLocation());
            if (!client.Spi().WaitReady()) {
                return Fail("the API did not take the handshake");
            }
            client.Spi().Expect(records, false);
            sender.Go();
            const int64_t last = client.Spi().WaitRecords();
            if (last == 0) {
                return Fail("the stream did not reach the callback");
            }
            const double rate =
                static_cast<double>(records) * 1e9 / static_cast<double>(last - sender.StartNs());
            const double cpu = static_cast<double>(client.Spi().CpuNs()) / static_cast<double>(records - 1);
            apiRates.push_back(rate);
            result->cpuNsPerRecord = attempt == 0 ? cpu : std::min(result->cpuNsPerRecord, cpu);
        }
        CSender sender(handshake.bytes, block, blocks, firstSequenceNo, 1, transport.server);
        int64_t last = 0;
        if (!RawReceive(
                sender.GetPort(), handshake.bytes, block->bytes.size() * static_cast<size_t>(blocks),
                [&] { sender.Go(); }, [&](int64_t now, size_t) { last = now; }, transport.plainClient)) {
            return Fail("the stream did not reach the plain socket");
        }
        rawRates.push_back(static_cast<double>(records) * 1e9 / static_cast<double>(last - sender.StartNs()));
        ratios.push_back(apiRates.back() / rawRates.back());
    }
    result->api = BestAndMedian(apiRates);
    result->raw = BestAndMedian(rawRates);
    result->ratio = BestAndMedian(ratios);
    return true;
}

struct TLatency {
    double median = 0;
    double p99 = 0;
};

TLatency Percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double p) {
        return samples[std::min(samples.size() - 1,
                                static_cast<size_t>(p * static_cast<double>(samples.size())))];
    };
    TLatency latency;
    latency.median = at(0.5);
    latency.p99 = at(0.99);
    return latency;
}

struct TLatencyFigures {
    TLatency api;
    TLatency raw;
    TLatency readable;
    TLatency read;
    TLatency share;
    TLatency lag;
};

// The API and a plain socket take the same paced stream from one sender at the same time, so that both
// meet the same conditions on the machine.
bool MeasureLatency(const CScratchDir& scratch, const THandshake& handshake, TLatencyFigures* figures) {
    const DWORD firstSequenceNo = LastNotificationSequence(handshake.bytes) + 1;
    TStream stream = MakeLatencyStream(handshake, firstSequenceNo);
    const size_t packageSize = stream.bytes.size() / stream.sequenceOffsets.size();
    // The API connects first, the plain socket once the API has taken the handshake.
    const int kApiClient = 0;
    const int kRawClient = 1;
    CSender sender(handshake.bytes, &stream, 0, firstSequenceNo, 2);
    CBenchClient client(scratch.FlowPath("latency"), handshake.instruments);
    client.Start(sender.GetLocation());
    if (!client.Spi().WaitReady()) {
        return Fail("the API did not take the handshake");
    }
    client.Spi().Expect(kLatencyRecords, true);
    std::atomic<bool> rawReady(false);
    bool rawComplete = false;
    std::vector<int64_t> rawArrivalNs(kLatencyRecords, 0);
    std::thread rawReader([&] {
        // Beside the API's thread, not on its core.
        PinThisThread(-1);
        size_t complete = 0;
        rawComplete = RawReceive(
            sender.GetPort(), handshake.bytes, stream.bytes.size(), [&] { rawReady = true; },
            [&](int64_t now, size_t bytes) {
                for (; complete < bytes / packageSize; complete++) {
                    rawArrivalNs[complete] = now;
                }
            });
        rawReady = true;
    });
    for (int waited = 0; waited < kWaitMs && !rawReady; waited++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sender.Go();
    const bool apiComplete = client.Spi().WaitRecords() != 0;
    rawReader.join();
    if (!apiComplete || !rawComplete) {
        return Fail("the latency records did not reach the callback and the plain socket");
    }
    std::vector<double> apiSamples;
    std::vector<double> rawSamples;
    std::vector<double> readableSamples;
    std::vector<double> readSamples;
    std::vector<double> shareSamples;
    std::vector<double> lagSamples;
    const auto us = [](int64_t ns) { return 1e-3 * static_cast<double>(ns); };
    for (size_t i = 0; i < kLatencyRecords; i++) {
        const int64_t share = client.Spi().ShareNs()[i];
        const int64_t read = client.Spi().ReadNs()[i];
        apiSamples.push_back(us(client.Spi().ArrivalNs()[i] - sender.WriteNs(kApiClient)[i]));
        rawSamples.push_back(us(rawArrivalNs[i] - sender.WriteNs(kRawClient)[i]));
        readableSamples.push_back(us(read + share));
        readSamples.push_back(us(read));
        shareSamples.push_back(us(share));
        const int64_t due = sender.StartNs() + static_cast<int64_t>(i) * kLatencyIntervalNs;
        for (int k : {kApiClient, kRawClient}) {
            lagSamples.push_back(us(sender.WriteNs(k)[i] - due));
        }
    }
    figures->api = Percentiles(apiSamples);
    figures->raw = Percentiles(rawSamples);
    figures->readable = Percentiles(readableSamples);
    figures->read = Percentiles(readSamples);
    figures->share = Percentiles(shareSamples);
    figures->lag = Percentiles(lagSamples);
    return true;
}

// Makes one of the four bulk shapes.
TStream MakeShape(const THandshake& handshake, const TAlternation& alternation, bool full, int perPackage,
                  std::string* name) {
    char text[64];
    snprintf(text, sizeof text, "%s, %d per package", full ? "full" : "delta", perPackage);
    *name = text;
    return MakeBlock(handshake, alternation, full, perPackage);
}

bool PrintShape(const CScratchDir& scratch, const THandshake& handshake, TStream* block, int64_t records,
                const std::string& name, const TTransport& transport) {
    const int64_t blocks = std::max<int64_t>(1, records / block->records);
    TShapeResult result;
    std::string flows = name;
    std::replace_if(
        flows.begin(), flows.end(), [](char c) { return c == ' ' || c == ','; }, '-');
    if (!MeasureShape(scratch, handshake, block, blocks, flows, transport, &result)) {
        return false;
    }
    printf("  %-27s %9.0f %9.0f %9.0f %9.0f %6.2f %6.2f %9.1f %9.1f\n", name.c_str(), result.api.best,
           result.api.median, result.raw.best, result.raw.median, result.api.best / result.raw.best,
           result.ratio.median, 1e9 / result.api.best, result.cpuNsPerRecord);
    fflush(stdout);
    return true;
}

bool Run(int64_t records) {
    CScratchDir scratch;
    THandshake handshake;
    if (!RecordHandshake(scratch.FlowPath("handshake"), &handshake)) {
        return false;
    }
    PinThisThread(g_Pinning.api);
    const TAlternation alternation = MakeAlternation(handshake);
    char pinned[64] = "not pinned";
    if (g_Pinning.api >= 0) {
        snprintf(pinned, sizeof pinned, "sender on core %d, API on core %d", g_Pinning.sender, g_Pinning.api);
    }
    printf(
        "depth market data over loopback from a sender thread, %d instruments, %u cores, %s, %d runs each\n",
        kInstruments, std::thread::hardware_concurrency(), pinned, kAttempts);
    printf("  %-27s %19s %19s %13s %9s %9s\n", "", "to callback/s", "plain loop/s", "ratio", "ns/record",
           "reactor");
    printf("  %-27s %9s %9s %9s %9s %6s %6s %9s %9s\n", "stream", "best", "median", "best", "median", "best",
           "median", "(best)", "cpu ns");
    for (const bool full : {true, false}) {
        for (const int perPackage : {1, 7}) {
            std::string name;
            TStream block = MakeShape(handshake, alternation, full, perPackage, &name);
            if (!PrintShape(scratch, handshake, &block, records, name, TTransport())) {
                return false;
            }
        }
    }
    CTlsEnds tls;
    if (!tls.Load()) {
        return false;
    }
    TTransport overTls;
    overTls.server = tls.Server();
    overTls.plainClient = tls.Client();
    std::string name;
    TStream block = MakeShape(handshake, alternation, true, 1, &name);
    if (!PrintShape(scratch, handshake, &block, records, name + ", TLS", overTls)) {
        return false;
    }
    TLatencyFigures figures;
    if (!MeasureLatency(scratch, handshake, &figures)) {
        return false;
    }
    printf("latency at %.0f records/s, full records one per package, %d records (us)\n",
           1e9 / static_cast<double>(kLatencyIntervalNs), kLatencyRecords);
    const struct {
        const char* name;
        const TLatency& figure;
    } lines[] = {
        {"sender's write to the callback", figures.api},
        {"sender's write to a plain recv return", figures.raw},
        {"readable to callback", figures.readable},
        {"  of which the read (kernel)", figures.read},
        {"  library's share (read return to callback)", figures.share},
        {"sender's writes behind their schedule", figures.lag},
    };
    for (const auto& line : lines) {
        printf("  %-44s median %7.1f  p99 %7.1f\n", line.name, line.figure.median, line.figure.p99);
    }
    return true;
}

// The sender of --serve: records the handshake, then serves it and about records records of the shape to
// one client, as soon as it connects; returns once the client closed.
bool Serve(const std::string& shape, int64_t records) {
    const bool full = shape.compare(0, 4, "full") == 0;
    const int perPackage = shape.back() == '7' ? 7 : 1;
    if ((shape != "full1" && shape != "full7" && shape != "delta1" && shape != "delta7") || records <= 0) {
        return Fail("--serve wants full1, full7, delta1 or delta7 and a record count");
    }
    CScratchDir scratch;
    THandshake handshake;
    if (!RecordHandshake(scratch.FlowPath("handshake"), &handshake)) {
        return false;
    }
    TStream block = MakeBlock(handshake, MakeAlternation(handshake), full, perPackage);
    const int64_t blocks = std::max<int64_t>(1, records / block.records);
    CSender sender(handshake.bytes, &block, blocks, LastNotificationSequence(handshake.bytes) + 1);
    sender.Go();
    printf("port %d records %lld\n", sender.GetPort(), static_cast<long long>(blocks * block.records));
    fflush(stdout);
    sender.Join();
    return true;
}

// The client of --receive: the snapshots of the handshake and then records records to the callback.
bool Receive(int port, int64_t records) {
    if (port <= 0 || records <= 0) {
        return Fail("--receive wants a port and a record count");
    }
    CScratchDir scratch;
    std::vector<std::string> instruments;
    for (int i = 0; i < kInstruments; i++) {
        char id[16];
        snprintf(id, sizeof id, "bm%04d", i);
        instruments.push_back(id);
    }
    CBenchClient client(scratch.FlowPath("receive"), instruments);
    client.Spi().Expect(kInstruments + records, false);
    client.Start("tcp://127.0.0.1:" + std::to_string(port));
    if (client.Spi().WaitRecords() == 0) {
        return Fail("the records did not reach the callback");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!ReadPinning(&g_Pinning)) {
        return 2;
    }
    pthread_getaffinity_np(pthread_self(), sizeof g_StartCpus, &g_StartCpus);
    // The TLS sender and the plain SSL_read loop write through the TLS library's own socket calls, which
    // raise SIGPIPE on a connection the other end has closed; the library leaves that to the program.
    signal(SIGPIPE, SIG_IGN);
    dravo_vbn::InitLibrary();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 4 && mode == "--serve") {
        return Serve(argv[2], strtoll(argv[3], nullptr, 10)) ? 0 : 1;
    }
    if (argc == 4 && mode == "--receive") {
        return Receive(atoi(argv[2]), strtoll(argv[3], nullptr, 10)) ? 0 : 1;
    }
    int64_t records = kDefaultRecords;
    if (argc > 2 || (argc == 2 && (records = strtoll(argv[1], nullptr, 10)) <= 0)) {
        fprintf(stderr,
                "usage: bench_mdapi [records per shape]\n"
                "       bench_mdapi --serve full1|full7|delta1|delta7 RECORDS\n"
                "       bench_mdapi --receive PORT RECORDS\n");
        return 2;
    }
    return Run(records) ? 0 : 1;
}
