#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/NetworkFactory.h"
#include "qrvprotocol/ReportCapture.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/TestPki.h"
#include "sslnetwork/TestTlsFront.h"
#include "support/ReadToEnd.h"
#include "support/ScratchDir.h"

extern "C" {
int __real_fstat(int fd, struct stat* info);
int __wrap_fstat(int fd, struct stat* info);
}

namespace dravo_vbn {
namespace {

using test::CReportCapture;
using test::CScratchDir;
using test::CTestPki;
using test::CTestTlsFront;
using test::HashedName;

// An environment variable set for the life of the object, then put back as it was.
class CEnvironmentSetting {
public:
    CEnvironmentSetting(const char* name, const std::string& value)
        : m_Name(name), m_bWasSet(getenv(name) != nullptr), m_Saved(m_bWasSet ? getenv(name) : "") {
        setenv(name, value.c_str(), 1);
    }
    ~CEnvironmentSetting() {
        if (m_bWasSet) {
            setenv(m_Name, m_Saved.c_str(), 1);
        } else {
            unsetenv(m_Name);
        }
    }
    CEnvironmentSetting(const CEnvironmentSetting&) = delete;
    CEnvironmentSetting& operator=(const CEnvironmentSetting&) = delete;

private:
    const char* m_Name;
    bool m_bWasSet;
    std::string m_Saved;
};

// The default trust locations a client context reads while the object lives: SSL_CERT_FILE and
// SSL_CERT_DIR naming files and directories of a scratch directory.
class CDefaultTrust {
public:
    CDefaultTrust(const std::string& file, const std::string& directories)
        : m_File("SSL_CERT_FILE", file), m_Directories("SSL_CERT_DIR", directories) {}

private:
    CEnvironmentSetting m_File;
    CEnvironmentSetting m_Directories;
};

void WriteFile(const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file) << path;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

std::string ReadFile(const std::string& path) {
    return test::ReadToEnd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Whether each file the code under test looked at through a descriptor (every file it reads, it first
// checks through the descriptor it opened) had that descriptor close-on-exec, by the file's path. The
// suite wraps fstat at link time.
class CLookedAtFiles {
public:
    CLookedAtFiles() { Set(this); }
    ~CLookedAtFiles() { Set(nullptr); }
    CLookedAtFiles(const CLookedAtFiles&) = delete;
    CLookedAtFiles& operator=(const CLookedAtFiles&) = delete;

    // "unseen", "close-on-exec" or "inherited".
    std::string Descriptor(const std::string& path) {
        std::lock_guard<std::mutex> guard(s_Lock);
        const auto seen = m_ClosesOnExec.find(path);
        return seen == m_ClosesOnExec.end() ? "unseen" : seen->second ? "close-on-exec" : "inherited";
    }

    static void Saw(int fd) {
        char target[PATH_MAX];
        const ssize_t length =
            readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        const int flags = fcntl(fd, F_GETFD);
        std::lock_guard<std::mutex> guard(s_Lock);
        if (s_pLooking != nullptr && length > 0 && flags >= 0) {
            s_pLooking->m_ClosesOnExec[std::string(target, static_cast<size_t>(length))] =
                (flags & FD_CLOEXEC) != 0;
        }
    }

private:
    static void Set(CLookedAtFiles* looking) {
        std::lock_guard<std::mutex> guard(s_Lock);
        s_pLooking = looking;
    }

    static std::mutex s_Lock;
    static CLookedAtFiles* s_pLooking;
    std::map<std::string, bool> m_ClosesOnExec;
};

std::mutex CLookedAtFiles::s_Lock;
CLookedAtFiles* CLookedAtFiles::s_pLooking = nullptr;

// Runs work on count threads that all start at one moment.
void AtOnce(int count, const std::function<void()>& work) {
    std::mutex lock;
    std::condition_variable go;
    bool started = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; i++) {
        threads.emplace_back([&] {
            {
                std::unique_lock<std::mutex> guard(lock);
                go.wait(guard, [&] { return started; });
            }
            work();
        });
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        started = true;
    }
    go.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

class SslTrustStoreTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_Pki = new CTestPki(); }
    static void TearDownTestSuite() {
        delete s_Pki;
        s_Pki = nullptr;
    }

    SslTrustStoreTest() : m_Empty(m_Scratch.Path() + "/empty.pem") {
        WriteFile(m_Empty, "");
        for (const char* directory : {"none", "hashed"}) {
            mkdir(Path(directory).c_str(), 0700);
        }
        const std::string caName = HashedName(s_Pki->Path("ca.pem"));
        const std::string caText = ReadFile(s_Pki->Path("ca.pem"));
        WriteFile(Path("hashed") + "/" + caName, caText);
        // Directories whose first entry for the CA's subject holds no certificate, the CA's in the next.
        const std::string next = caName.substr(0, caName.size() - 1) + "1";
        for (const char* directory : {"garbage-first", "dangling-first", "directory-first"}) {
            mkdir(Path(directory).c_str(), 0700);
            WriteFile(Path(directory) + "/" + next, caText);
        }
        WriteFile(Path("garbage-first") + "/" + caName, "not a certificate\n");
        symlink(Path("missing.pem").c_str(), (Path("dangling-first") + "/" + caName).c_str());
        mkdir((Path("directory-first") + "/" + caName).c_str(), 0700);
    }

    std::string Path(const char* name) const { return m_Scratch.Path() + "/" + name; }

    // Connects count clients of one factory with no context yet to front at one moment; the number that
    // connected.
    static int FirstConnectsAtOnce(CTestTlsFront& front, int count) {
        CSslNetworkFactory clientSide;
        CServiceName name(front.Location().c_str(), false);
        std::atomic<int> connected{0};
        AtOnce(count, [&] {
            std::unique_ptr<CClientBase> client(clientSide.CreateClient(&name));
            connected += std::unique_ptr<CChannel>(client->Connect(&name)) != nullptr ? 1 : 0;
        });
        return connected.load();
    }

    // Registers the test PKI's client certificate and key with caFile.
    static int Register(CSslNetworkFactory& factory, const std::string& caFile) {
        return factory.RegisterCertificate(false, s_Pki->Path("client.pem").c_str(),
                                           s_Pki->Path("client.key").c_str(), caFile.c_str(), "");
    }

    static CTestPki* s_Pki;
    CScratchDir m_Scratch;
    const std::string m_Empty;
};

CTestPki* SslTrustStoreTest::s_Pki = nullptr;

// The default trust store is the bundle SSL_CERT_FILE names together with the hashed directories
// SSL_CERT_DIR names; a certificate found in a directory while a handshake verifies is met by several
// first handshakes at once, each of which must find it ready for use by all of them.
TEST_F(SslTrustStoreTest, FirstHandshakesAtOnceTrustTheBundleAndTheHashedDirectories) {
    const int kClients = 8;
    const std::string bundle = s_Pki->Path("ca.pem");
    const std::string hashed = Path("hashed");
    const std::string none = Path("none");
    const struct {
        const char* what;
        std::string file;
        std::string directories;
        bool trusted;
        // Rounds of first handshakes: those that meet the CA in a directory while they verify race there
        // only now and then.
        int rounds;
    } cases[] = {
        {"the CA in the bundle", bundle, none, true, 1},
        {"the CA in the directory", m_Empty, hashed, true, 6},
        {"the CA in the second directory", m_Empty, none + ":" + hashed, true, 1},
        {"the CA in neither", m_Empty, none, false, 1},
        {"no bundle there, the CA in the directory", Path("missing.pem"), hashed, true, 1},
        {"the CA second in the directory after garbage", m_Empty, Path("garbage-first"), true, 1},
        {"the CA second in the directory after a dangling link", m_Empty, Path("dangling-first"), true, 1},
        {"the CA second in the directory after a directory", m_Empty, Path("directory-first"), true, 1},
    };
    for (const auto& c : cases) {
        CDefaultTrust trust(c.file, c.directories);
        for (int round = 0; round < c.rounds; round++) {
            // Every round's handshakes wait for all hellos, so that their clients verify at one moment.
            CTestTlsFront front(*s_Pki, "server.pem", "server.key", kClients);
            EXPECT_EQ(c.trusted ? kClients : 0, FirstConnectsAtOnce(front, kClients))
                << c.what << ", round " << round;
        }
    }
}

// A trust file over the limit is refused, whatever it holds, and the refusal says why, once however
// often the file is met.
TEST_F(SslTrustStoreTest, ATrustFileOverSixteenMebibytesIsRefusedSayingWhyOnce) {
    const std::string caText = ReadFile(s_Pki->Path("ca.pem"));
    std::string large = caText;
    large.resize((16u << 20) + 1, '\n');
    const std::string bundle = Path("large.pem");
    WriteFile(bundle, large);
    CReportCapture reports;
    {
        CDefaultTrust trust(bundle, Path("none"));
        for (int context = 0; context < 2; context++) {
            CTestTlsFront front(*s_Pki);
            EXPECT_EQ(0, FirstConnectsAtOnce(front, 1)) << "context " << context;
        }
    }
    EXPECT_EQ(1, reports.Count("trust file [" + bundle + "] refused: larger than 16 MiB"));
    // Registered as the CA file, it is refused as well, and not said again.
    CSslNetworkFactory clientSide;
    EXPECT_EQ(-1, Register(clientSide, bundle));
    EXPECT_EQ(1, reports.Count("trust file [" + bundle + "] refused: larger than 16 MiB"));
}

// A program the application starts while a context reads its trust store inherits no descriptor of the
// library's: every trust file, whether the bundle, a certificate of a hashed directory or a registered CA
// file, is read through a close-on-exec descriptor.
TEST_F(SslTrustStoreTest, TrustFilesAreReadThroughDescriptorsClosedOnExec) {
    const std::string none = Path("none");
    const std::string hashed = Path("hashed");
    // Each reads the file at path, the CA's certificate in it; true when what it read serves.
    const struct {
        const char* what;
        std::string path;
        std::function<bool(const std::string&)> load;
    } cases[] = {
        {"the bundle", Path("bundle.pem"),
         [&](const std::string& path) {
             CDefaultTrust trust(path, none);
             CTestTlsFront front(*s_Pki);
             return FirstConnectsAtOnce(front, 1) == 1;
         }},
        {"a certificate of a hashed directory", hashed + "/" + HashedName(s_Pki->Path("ca.pem")),
         [&](const std::string&) {
             CDefaultTrust trust(m_Empty, hashed);
             CTestTlsFront front(*s_Pki);
             return FirstConnectsAtOnce(front, 1) == 1;
         }},
        {"the registered CA file", Path("registered.pem"),
         [&](const std::string& path) {
             CSslNetworkFactory clientSide;
             return Register(clientSide, path) == 0;
         }},
    };
    const std::string caText = ReadFile(s_Pki->Path("ca.pem"));
    for (const auto& c : cases) {
        WriteFile(c.path, caText);
        CLookedAtFiles files;
        EXPECT_TRUE(c.load(c.path)) << c.what;
        EXPECT_EQ("close-on-exec", files.Descriptor(c.path)) << c.what;
    }
}

}  // namespace
}  // namespace dravo_vbn

int __wrap_fstat(int fd, struct stat* info) {
    dravo_vbn::CLookedAtFiles::Saw(fd);
    return __real_fstat(fd, info);
}
