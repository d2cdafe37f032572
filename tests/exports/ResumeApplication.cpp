// An application that links the shared library as applications do, logs in on connecting and ends right
// after the login reply, as ResumeAtExitTest starts it:
//   resume_application HOW DIR LOC FSYNC_MS
// HOW is how it ends: exit-in-callback (exit(0) inside OnRspUserLogin), return (main returns without
// Release) or release-return (Release, then main returns). DIR is the flow path, LOC the front. Every fsync
// of the process waits FSYNC_MS first, as on a slow disk. Ends with 0 once logged in, 4 when it could not
// connect, 5 when the login was not answered.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "KestoQrvcMdApi.h"
#include "support/ConnectionWatch.h"
#include "support/LoginRecord.h"

namespace {

std::atomic<int> g_nFsyncMs{0};

class CExitAtLogin : public dravo_vbn::test::CConnectionWatch {
public:
    // As applications log in: on every connection, since one lost before the reply takes the request
    // with it (a starved process's connection may be dropped as silent).
    void OnFrontConnected() override {
        CConnectionWatch::OnFrontConnected();
        CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("resume", "resume");
        m_nLastRequest = m_pApi.load()->ReqUserLogin(&login, 1);
    }
    void OnRspUserLogin(CKestoQrvcRspUserLoginField* login, CKestoQrvcRspInfoField* info, int request,
                        bool last) override {
        if (m_bExitInCallback) {
            exit(0);
        }
        CConnectionWatch::OnRspUserLogin(login, info, request, last);
    }

    std::atomic<bool> m_bExitInCallback{false};
    std::atomic<CKestoQrvcMdApi*> m_pApi{nullptr};
    // What the last login request returned; -2 before any.
    std::atomic<int> m_nLastRequest{-2};
};

// As applications keep theirs: alive until the process ends.
CExitAtLogin g_Spi;

}  // namespace

// The executable's own fsync takes the place of the C library's for the shared library too: exported,
// whatever the build's default visibility.
extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_nFsyncMs.load()));
    return static_cast<int>(syscall(SYS_fsync, fd));
}

int main(int argc, char** argv) {
    if (argc != 5) {
        return 1;
    }
    const std::string how = argv[1];
    g_nFsyncMs = atoi(argv[4]);
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(argv[2], false, false);
    g_Spi.m_bExitInCallback = how == "exit-in-callback";
    g_Spi.m_pApi = api;
    api->RegisterSpi(&g_Spi);
    std::string front = argv[3];
    api->RegisterFront(&front[0]);
    api->Init();
    if (!g_Spi.WaitConnected()) {
        return 4;
    }
    if (!g_Spi.WaitLoggedIn()) {
        fprintf(stderr, "no login reply: the last request returned %d; %s\n", g_Spi.m_nLastRequest.load(),
                g_Spi.Tally().c_str());
        return 5;
    }
    if (how == "release-return") {
        api->Release();
    }
    return 0;
}
