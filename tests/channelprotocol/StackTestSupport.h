// Test doubles shared by the protocol-stack tests: a scripted channel, a recording layer,
// a recording session callback and a reactor thread that runs code on its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "channelprotocol/Protocol.h"
#include "channelprotocol/Session.h"
#include "channelprotocol/SessionCallback.h"
#include "event/SelectReactor.h"
#include "network/Channel.h"

namespace stack_test {

using dravo_vbn::CChannel;
using dravo_vbn::CPackage;
using dravo_vbn::CProtocol;
using dravo_vbn::CReactor;
using dravo_vbn::CSession;

// As once a user API exists: a thousand ready 32 KB nodes per session would make every test
// that builds a session slow under the sanitizers.
inline const bool g_bSmallSendCaches = (dravo_vbn::SetSendCacheNodes(10), true);

// A channel whose reads are scripted and whose writes are recorded.
class CFakeChannel : public CChannel {
public:
    static constexpr int kFakeSocket = 1000;
    static constexpr int kUnlimited = 1 << 30;

    explicit CFakeChannel(bool datagram = false) : CChannel(datagram, kFakeSocket) {}
    ~CFakeChannel() override { Disconnect(); }

    // Each entry is what one read returns: its bytes, or result when result is not positive.
    void AddRead(const std::string& bytes) { m_reads.push_back({1, bytes}); }
    void AddReadResult(int result) { m_reads.push_back({result, std::string()}); }
    // Each entry caps one write: the bytes taken, 0 for "would block", -1 for an error.
    void AddWriteLimit(int limit) { m_writeLimits.push_back(limit); }

    // Reads still scripted count as bytes the socket will not announce again (a TLS record in progress).
    bool scriptedReadsAreBuffered = false;
    bool HasBufferedInput() override { return scriptedReadsAreBuffered && !m_reads.empty(); }

    std::string written;
    std::vector<int> offered;  // length offered by each write call
    std::vector<int> readSizes;
    int disconnects = 0;

protected:
    int ReadImp(int size, char* buffer) override {
        readSizes.push_back(size);
        if (m_reads.empty()) {
            return 0;
        }
        TRead read = m_reads.front();
        m_reads.pop_front();
        if (read.result <= 0) {
            return read.result;
        }
        const int n = std::min<int>(size, static_cast<int>(read.bytes.size()));
        memcpy(buffer, read.bytes.data(), n);
        if (n < static_cast<int>(read.bytes.size())) {
            m_reads.push_front({1, read.bytes.substr(n)});
        }
        return n;
    }
    int WriteImp(int length, const char* data) override {
        offered.push_back(length);
        int limit = kUnlimited;
        if (!m_writeLimits.empty()) {
            limit = m_writeLimits.front();
            m_writeLimits.pop_front();
        }
        if (limit < 0) {
            return -1;
        }
        const int n = std::min(length, limit);
        written.append(data, n);
        return n;
    }
    bool Available() override { return true; }
    bool DisconnectImp() override {
        disconnects++;
        m_Socket = -1;
        return false;
    }
    bool CheckConnectionImp() override { return true; }

private:
    struct TRead {
        int result;
        std::string bytes;
    };
    std::deque<TRead> m_reads;
    std::deque<int> m_writeLimits;
};

// An upper layer that records the content of every package it is given.
class CRecordingLayer : public CProtocol {
public:
    explicit CRecordingLayer(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}

    int HandlePackage(CPackage* package, CProtocol* /*from*/) override {
        received.emplace_back(package->Address(), package->Length());
        if (result == 0) {
            package->Pop(package->Length());
        }
        return result;
    }

    std::vector<std::string> received;
    int result = 0;  // other than 0: leave the package unconsumed and return this
};

// Records what sessions report to their owner; safe to wait on from another thread.
class CSessionRecorder : public dravo_vbn::CSessionCallback {
public:
    void OnSessionConnected(CSession* /*session*/) override {}
    void OnSessionDisconnected(CSession* session, int reason) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Touches the session, so a session already freed shows up under the sanitizer.
        lostIds.push_back(session->GetSessionID());
        reasons.push_back(reason);
        m_changed.notify_all();
    }
    void OnSessionWarning(CSession* /*session*/, int /*eventId*/, int /*value*/) override {}

    void NoteDeleted() {
        std::lock_guard<std::mutex> lock(m_mutex);
        deleted++;
        m_changed.notify_all();
    }

    // Waits until pred holds (under the recorder's lock) or the timeout passes.
    bool WaitFor(std::function<bool()> pred, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
    }

    void Notify() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }

    std::mutex& Mutex() { return m_mutex; }

    std::vector<DWORD> lostIds;
    std::vector<int> reasons;
    int deleted = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// A running select reactor and a way to run code on its thread, where the stack lives.
class CReactorThread {
public:
    CReactorThread() : m_runner(&m_reactor) { m_reactor.Create(); }
    ~CReactorThread() {
        m_reactor.Stop(0);
        m_reactor.Join();
    }

    CReactor* Reactor() { return &m_reactor; }

    // Runs task on the reactor thread and waits for it.
    void Run(std::function<void()> task) { m_runner.SendEvent(kRunEvent, 0, &task); }

private:
    static constexpr int kRunEvent = 0x7E57;

    class CRunner : public dravo_vbn::CEventHandler {
    public:
        explicit CRunner(CReactor* reactor) : CEventHandler(reactor) {}
        int HandleEvent(int eventId, DWORD /*value*/, void* pointer) override {
            if (eventId == kRunEvent) {
                (*static_cast<std::function<void()>*>(pointer))();
            }
            return 0;
        }
    };

    dravo_vbn::CSelectReactor m_reactor;
    CRunner m_runner;
};

// A package holding bytes, with reserve bytes of room in front.
inline void FillPackage(CPackage* package, const std::string& bytes, int reserve = 0) {
    package->ConstructAllocate(static_cast<int>(bytes.size()), reserve);
    package->AllocateMax();
    memcpy(package->Address(), bytes.data(), bytes.size());
}

inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

}  // namespace stack_test
