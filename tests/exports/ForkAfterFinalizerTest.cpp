// A thread that forks while the process ends, once the library's finalizer has taken its fork handlers
// away, copies the library's locks as the other threads hold them: a child that calls a password helper
// then must end all the same. The program exports the C library's finalizer call, and forks right after
// the library's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/ChildProcess.h"

namespace {

typedef bool (*TEncodeSha256)(const char*, const char*, char*, int);
typedef void (*TGetPrivateDecrypt)(const char*, const char*, char*, unsigned int);

// Enough that a child forked while a printing thread holds the writer's lock is all but certain.
const int kForks = 40;
const int kChildWaitMs = 10000;

TEncodeSha256 g_Encode = nullptr;
TGetPrivateDecrypt g_Decrypt = nullptr;
std::atomic<int> g_nProgress(-1);

// What a child forked after the finalizer calls, and how it ends: a hash refused as the process ends
// (exit 0), or a decryption whose key file cannot be opened, which stops the process (exit 1).
struct TChildCall {
    void (*call)();
    const char* ended;
};
TChildCall g_ChildCall = {nullptr, nullptr};

void RefusedHash() {
    char out[128];
    _exit(g_Encode("user", "password", out, sizeof out) ? 2 : 0);
}

void DecryptionWithoutItsFiles() {
    char out[128];
    g_Decrypt("/nonexistent/password", "/nonexistent/key", out, sizeof out);
    _exit(2);
}

// 0 once each child ended by itself as its call makes it end.
int ForkChildrenThatCallAHelper() {
    for (int fork = 0; fork < kForks; fork++) {
        const pid_t child = ::fork();
        if (child == 0) {
            g_ChildCall.call();
        }
        const std::string ended = child < 0 ? "not forked" : dravo_vbn::test::AwaitEnd(child, kChildWaitMs);
        if (ended != g_ChildCall.ended) {
            fprintf(stderr, "child %d of the finalized library: %s\n", fork, ended.c_str());
            return 101;
        }
        (void)!write(g_nProgress, "f", 1);
    }
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void __cxa_finalize(void* dso) {
    typedef void (*TFinalize)(void*);
    static const TFinalize real = reinterpret_cast<TFinalize>(dlsym(RTLD_NEXT, "__cxa_finalize"));
    real(dso);
    Dl_info info;
    if (g_nProgress >= 0 && dso != nullptr && dladdr(dso, &info) != 0 && info.dli_fname != nullptr &&
        strcmp(info.dli_fname, KESTO_LIBRARY_FILE) == 0) {
        _exit(ForkChildrenThatCallAHelper());
    }
}

namespace {

// Threads that keep calling a helper print its refusal from the exit on, each under the writer's lock;
// standard output is a file, which takes each line at once.
int ExitWhileThreadsPrint(int progress, TChildCall childCall) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        return 100;
    }
    void* library = dlopen(KESTO_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    g_Encode = library != nullptr ? reinterpret_cast<TEncodeSha256>(dlsym(library, "encodeSha256")) : nullptr;
    g_Decrypt = library != nullptr ? reinterpret_cast<TGetPrivateDecrypt>(dlsym(library, "getPrivateDecrypt"))
                                   : nullptr;
    if (g_Encode == nullptr || g_Decrypt == nullptr) {
        return 100;
    }
    for (int thread = 0; thread < 4; thread++) {
        std::thread([] {
            char out[128];
            for (;;) {
                g_Encode("user", "password", out, sizeof out);
            }
        }).detach();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_ChildCall = childCall;
    g_nProgress = progress;
    exit(102);
}

std::string ExitAndForkChildrenThatCall(TChildCall childCall) {
    return dravo_vbn::test::ForkAndAwaitWhileItGetsOn(
        [&](int progress) { return ExitWhileThreadsPrint(progress, childCall); });
}

TEST(ForkAfterFinalizerTest, AChildForkedAfterTheLibrarysFinalizerEndsWhenAHelperRefusesAndPrints) {
    EXPECT_EQ("exit 0", ExitAndForkChildrenThatCall({RefusedHash, "exit 0"}));
}

// The stop drains the lines printed before it ends the child.
TEST(ForkAfterFinalizerTest, AChildForkedAfterTheLibrarysFinalizerEndsWhenAHelperStopsIt) {
    EXPECT_EQ("exit 0", ExitAndForkChildrenThatCall({DecryptionWithoutItsFiles, "exit 1"}));
}

}  // namespace
