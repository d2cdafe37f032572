#include <dirent.h>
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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/NetworkFactory.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/TestPki.h"
#include "sslnetwork/TestTlsFront.h"
#include "support/Await.h"
#include "support/ReadToEnd.h"
#include "support/ScratchDir.h"

namespace dravo_vbn {
namespace {

using test::Await;
using test::CScratchDir;
using test::CTestPki;
using test::CTestTlsFront;

const int kWaitMs = 10000;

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

// The name under which a hashed certificate directory holds the first certificate of pemFile's subject.
std::string HashedName(const std::string& pemFile) {
    FILE* file = fopen(pemFile.c_str(), "r");
    X509* certificate = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) {
        fclose(file);
    }
    char name[16] = "";
    if (certificate != nullptr) {
        snprintf(name, sizeof name, "%08lx.0",
                 X509_NAME_hash_ex(X509_get_subject_name(certificate), nullptr, nullptr, nullptr));
        X509_free(certificate);
    }
    return name;
}

void WriteFile(const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file) << path;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

std::string ReadFile(const std::string& path) {
    return test::ReadToEnd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// The descriptor other than except that this process has open on path; -1 when there is none.
int DescriptorOn(const std::string& path, int except) {
    DIR* descriptors = opendir("/proc/self/fd");
    int found = -1;
    while (struct dirent* entry = descriptors != nullptr ? readdir(descriptors) : nullptr) {
        char target[PATH_MAX];
        const ssize_t length = readlinkat(dirfd(descriptors), entry->d_name, target, sizeof target - 1);
        const int fd = atoi(entry->d_name);
        if (length > 0 && fd != except && path == std::string(target, static_cast<size_t>(length))) {
            found = fd;
        }
    }
    if (descriptors != nullptr) {
        closedir(descriptors);
    }
    return found;
}

// A named pipe in place of a trust file: whoever reads it waits for what the test writes, so the
// descriptor it reads through stays open while the test looks at it.
class CTrustPipe {
public:
    explicit CTrustPipe(const std::string& path) : m_Path(path) { mkfifo(path.c_str(), 0600); }

    // Once a reader has opened the pipe: whether its descriptor is close-on-exec (false when no reader came).
    // Then text goes in and the pipe is closed, so the reader goes on.
    bool ReaderClosesOnExec(const std::string& text) {
        int writer = -1;
        Await(kWaitMs, 5, [&] {
            writer = writer >= 0 ? writer : open(m_Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer >= 0;
        });
        int reader = -1;
        Await(kWaitMs, 5, [&] { return (reader = DescriptorOn(m_Path, writer)) >= 0; });
        const int flags = reader >= 0 ? fcntl(reader, F_GETFD) : -1;
        if (writer >= 0) {
            EXPECT_EQ(static_cast<ssize_t>(text.size()), write(writer, text.data(), text.size()));
            close(writer);
        }
        return flags >= 0 && (flags & FD_CLOEXEC) != 0;
    }

private:
    std::string m_Path;
};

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
        WriteFile(Path("hashed") + "/" + HashedName(s_Pki->Path("ca.pem")), ReadFile(s_Pki->Path("ca.pem")));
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

// A program the application starts while a context reads its trust store inherits no descriptor of the
// library's: every trust file, whether the bundle, a certificate of a hashed directory or a registered CA
// file, is read through a close-on-exec descriptor.
TEST_F(SslTrustStoreTest, TrustFilesAreReadThroughDescriptorsClosedOnExec) {
    const std::string none = Path("none");
    const std::string pipes = Path("pipes");
    mkdir(pipes.c_str(), 0700);
    const std::string caName = HashedName(s_Pki->Path("ca.pem"));
    // Each reads the pipe at path once, the CA's certificate in it; true when what it read serves.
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
        {"a certificate of a hashed directory", pipes + "/" + caName,
         [&](const std::string&) {
             CDefaultTrust trust(m_Empty, pipes);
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
        CTrustPipe pipe(c.path);
        bool loaded = false;
        std::thread loader([&] { loaded = c.load(c.path); });
        EXPECT_TRUE(pipe.ReaderClosesOnExec(caText)) << c.what;
        loader.join();
        EXPECT_TRUE(loaded) << c.what;
    }
}

}  // namespace
}  // namespace dravo_vbn
