// An entry of a hashed certificate directory is looked at and read outside the TLS library's gate: a fork
// never waits for it, however long the file system takes. The suite wraps lstat at link time, so that the
// look at the entry stands still until a fork has returned.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "network/NetworkFactory.h"
#include "platform/BoundedWait.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/TestPki.h"
#include "sslnetwork/TestTlsFront.h"
#include "support/ReadToEnd.h"
#include "support/ScratchDir.h"

extern "C" {
int __real_lstat(const char* path, struct stat* info);
int __wrap_lstat(const char* path, struct stat* info);
}

namespace dravo_vbn {
namespace {

// Far longer than a fork takes on a loaded machine; only a fork that waits for the look meets it.
const int kHangMs = 20000;

// A file system that answers a look into one directory only once a fork has returned.
class CStalledDirectory {
public:
    explicit CStalledDirectory(const std::string& directory) : m_Directory(directory + "/") {
        s_pStalled = this;
    }
    ~CStalledDirectory() { s_pStalled = nullptr; }
    CStalledDirectory(const CStalledDirectory&) = delete;
    CStalledDirectory& operator=(const CStalledDirectory&) = delete;

    bool AwaitLook() {
        return CBoundedWait(kHangMs).Until([&] { return m_bLooking.load(); });
    }
    void Forked() { m_bForked = true; }
    // Whether the look went on because the fork had returned, rather than at the bound.
    bool ForkReturnedDuringTheLook() const { return m_bForkReturnedDuringLook; }

    static void Look(const char* path) {
        CStalledDirectory* stalled = s_pStalled;
        if (stalled != nullptr &&
            std::string(path).compare(0, stalled->m_Directory.size(), stalled->m_Directory) == 0) {
            stalled->m_bLooking = true;
            stalled->m_bForkReturnedDuringLook =
                stalled->m_bForkReturnedDuringLook ||
                CBoundedWait(kHangMs).Until([&] { return stalled->m_bForked.load(); });
        }
    }

private:
    static std::atomic<CStalledDirectory*> s_pStalled;
    const std::string m_Directory;
    std::atomic<bool> m_bLooking{false};
    std::atomic<bool> m_bForked{false};
    std::atomic<bool> m_bForkReturnedDuringLook{false};
};

std::atomic<CStalledDirectory*> CStalledDirectory::s_pStalled{nullptr};

TEST(SslHashedLookUpForkTest, AForkDoesNotWaitWhileAHandshakeLooksIntoAHashedDirectory) {
    test::CTestPki pki;
    test::CScratchDir scratch;
    const std::string directory = scratch.Path() + "/hashed";
    ASSERT_EQ(0, mkdir(directory.c_str(), 0700));
    const std::string entry = directory + "/" + test::HashedName(pki.Path("ca.pem"));
    const std::string caText = test::ReadToEnd(open(pki.Path("ca.pem").c_str(), O_RDONLY | O_CLOEXEC));
    FILE* file = fopen(entry.c_str(), "w");
    ASSERT_NE(nullptr, file);
    fwrite(caText.data(), 1, caText.size(), file);
    fclose(file);
    const std::string empty = scratch.Path() + "/empty.pem";
    close(open(empty.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    setenv("SSL_CERT_FILE", empty.c_str(), 1);
    setenv("SSL_CERT_DIR", directory.c_str(), 1);

    test::CTestTlsFront front(pki);
    CStalledDirectory stalled(directory);
    bool connected = false;
    std::thread connecting([&] {
        CSslNetworkFactory clientSide;
        CServiceName name(front.Location().c_str(), false);
        std::unique_ptr<CClientBase> client(clientSide.CreateClient(&name));
        connected = std::unique_ptr<CChannel>(client->Connect(&name)) != nullptr;
    });
    EXPECT_TRUE(stalled.AwaitLook());
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    stalled.Forked();
    int status = -1;
    EXPECT_EQ(child, waitpid(child, &status, 0));
    connecting.join();
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    EXPECT_TRUE(stalled.ForkReturnedDuringTheLook());
    EXPECT_TRUE(connected);
}

}  // namespace
}  // namespace dravo_vbn

int __wrap_lstat(const char* path, struct stat* info) {
    dravo_vbn::CStalledDirectory::Look(path);
    return __real_lstat(path, info);
}
