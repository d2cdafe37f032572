// Test helpers: a user API object whose dispatcher records what reaches it and whose pauses are short, a
// callback object that records its calls, and a scratch flow path.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "channelprotocol/StaticConnectReactor.h"
#include "event/SelectReactor.h"
#include "init/LibraryInit.h"
#include "nopraapi/mavouserapi/QrvcUserApiImpl.h"
#include "nopraapi/mavouserapi/QrvcUserDialogFlow.h"
#include "nopraapi/mavouserapi/QrvcUserSubscriber.h"
#include "nopraapi/mavouserapi/UserFlow.h"
#include "support/ScratchDir.h"

namespace mavo_test {

// Everything a test waits for arrives within this; a missing event fails instead of hanging.
const int kWaitMs = 20000;

// True once flag is set, waiting at most kWaitMs.
inline bool AwaitFlag(const std::atomic<bool>& flag) {
    for (int waited = 0; waited < kWaitMs && !flag.load(); waited++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return flag.load();
}

// Calls and packages in the order they arrived, as text, with a wait for a count of them.
class CEventLog {
public:
    void Add(const std::string& entry) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.push_back(entry);
        m_changed.notify_all();
    }
    // True once an entry equal to entry is there (or, with prefix, one that starts with it).
    bool WaitFor(const std::string& entry, bool prefix = false, int timeoutMs = kWaitMs) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            for (const std::string& e : m_entries) {
                if (prefix ? e.compare(0, entry.size(), entry) == 0 : e == entry) {
                    return true;
                }
            }
            return false;
        });
    }
    // True once count entries equal to entry are there.
    bool WaitForCount(const std::string& entry, size_t count, int timeoutMs = kWaitMs) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            size_t n = 0;
            for (const std::string& e : m_entries) {
                n += e == entry;
            }
            return n >= count;
        });
    }
    size_t Count(const std::string& entry) {
        std::lock_guard<std::mutex> guard(m_lock);
        size_t n = 0;
        for (const std::string& e : m_entries) {
            n += e == entry;
        }
        return n;
    }
    std::vector<std::string> Entries() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_entries;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

inline std::string Hex(int value) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

class CRecordingSpi : public CMavoQrvcUserSpi {
public:
    explicit CRecordingSpi(CEventLog* log) : m_pLog(log) {}
    virtual ~CRecordingSpi() {}

    void OnFrontConnected() override { m_pLog->Add("FrontConnected"); }
    void OnQryFrontConnected() override { m_pLog->Add("QryFrontConnected"); }
    void OnFrontDisconnected(int reason) override { m_pLog->Add("FrontDisconnected " + Hex(reason)); }
    void OnQryFrontDisconnected(int reason) override { m_pLog->Add("QryFrontDisconnected " + Hex(reason)); }
    void OnHeartBeatWarning(int timeLapse) override {
        m_pLog->Add("HeartBeatWarning " + std::to_string(timeLapse));
    }

private:
    CEventLog* m_pLog;
};

// Process set-up once: field descriptors, network factories, connects on the object's own thread.
inline void InitOnce() {
    static bool done = false;
    if (!done) {
        done = true;
        dravo_vbn::InitLibrary();
        dravo_vbn::UseStaticConnectReactor(false, false, -1);
    }
}

class CProbeUserApi : public CQrvcUserApiImpl {
public:
    CProbeUserApi(const std::string& flowPath, const char* apiName, CEventLog* log)
        : CQrvcUserApiImpl(flowPath.c_str(), apiName, new dravo_vbn::CSelectReactor(false), false),
          m_pLog(log) {
        m_nReconnectInterval = 100;
        m_nNsReplyTimeout = 1000;
    }

    // "Dispatch <tid> topic <topic> seq <sequence number>"
    int DispatchPackage(dravo_vbn::CQRVCPackage* package, WORD topicID) override {
        const dravo_vbn::TQRVCHeader* header = package->GetQRVCHeader();
        m_pLog->Add("Dispatch " + Hex(static_cast<int>(header->GetTransactionId())) + " topic " +
                    std::to_string(topicID) + " seq " + std::to_string(header->GetSequenceNo()));
        return 0;
    }

    // Appends a whole QRVC package to a request flow the way the request methods do; -1 without a
    // session (no flow).
    int AppendToFlow(bool dialog, const std::string& package) {
        dravo_vbn::CLockGuard guard(m_ApiLock);
        CQrvcUserDialogFlow* flow = dialog ? m_pDialogFlow.get() : m_pQueryFlow.get();
        if (flow == nullptr) {
            return -1;
        }
        return flow->Append(package.data(), static_cast<int>(package.size()));
    }

    // A Private topic subscriber with a persisting counter flow, as a subscription would make it.
    void SubscribePrivate() {
        m_pPrivateFlow.reset(new CUserFlow(true));
        m_pPrivateFlow->Open("Private", m_FlowPath.c_str(), true);
        AddSubscriber(2, m_pPrivateFlow.get(), 1, false);
    }
    void SubscribeMarketDataTopicOf(WORD topic) { AddSubscriber(topic, AddMarketDataFlow(topic), 1, true); }

    bool HasRequestFlows() {
        dravo_vbn::CLockGuard guard(m_ApiLock);
        return m_pDialogFlow != nullptr && m_pQueryFlow != nullptr;
    }
    const std::string& NsReplyText() const { return GetNsReplyText(); }

private:
    CEventLog* m_pLog;
};

using dravo_vbn::test::CScratchDir;

// For death tests: the process's messages go to standard output, which the test reads on standard error.
inline void StdoutToStderr() {
    fflush(stdout);
    dup2(2, 1);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The file's content once it equals expected, or its last content after a bounded wait: the reactor
// writes a counter file after the dispatch a test waits for.
inline std::string AwaitFileContent(const std::string& path, const std::string& expected) {
    std::string content = ReadFile(path);
    for (int waited = 0; content != expected && waited < 5000; waited += 2) {
        usleep(2000);
        content = ReadFile(path);
    }
    return content;
}

inline bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace mavo_test
