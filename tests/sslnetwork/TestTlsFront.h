// Test helper: a TLS front on loopback, as a front serving many clients runs: it accepts every connection
// and runs each handshake on a thread of its own, with a certificate and key of the test PKI, and holds the
// connections open until it goes.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sslnetwork/TestPki.h"
#include "support/LoopbackPeer.h"

namespace dravo_vbn {
namespace test {

class CTestTlsFront {
public:
    // By default the certificate the test CA signed for 127.0.0.1. The first answersAtOnce handshakes answer
    // together, once each client's hello is in, so that their clients check the certificate at one moment.
    explicit CTestTlsFront(const CTestPki& pki, const char* certFile = "server.pem",
                           const char* keyFile = "server.key", int answersAtOnce = 1)
        : m_Context(SSL_CTX_new(TLS_server_method())),
          m_Listener(true),
          m_bStop(false),
          m_nAnswersAtOnce(answersAtOnce),
          m_nHellos(0) {
        SSL_CTX_use_certificate_file(m_Context, pki.Path(certFile).c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(m_Context, pki.Path(keyFile).c_str(), SSL_FILETYPE_PEM);
        // The handshakes share the certificate, whose cached extensions the TLS library fills at first use,
        // unguarded against another thread doing the same: filled here, before any handshake.
        X509_check_purpose(SSL_CTX_get0_certificate(m_Context), -1, 0);
        m_Acceptor = std::thread([this] { AcceptUntilStopped(); });
    }
    ~CTestTlsFront() {
        m_bStop = true;
        m_Acceptor.join();
        for (pthread_t handshake : m_Handshakes) {
            pthread_join(handshake, nullptr);
        }
        for (SSL* connection : m_Connections) {
            close(SSL_get_fd(connection));
            SSL_free(connection);
        }
        SSL_CTX_free(m_Context);
    }
    CTestTlsFront(const CTestTlsFront&) = delete;
    CTestTlsFront& operator=(const CTestTlsFront&) = delete;

    std::string Location() const { return "ssl://127.0.0.1:" + std::to_string(m_Listener.Port()); }
    int Port() const { return m_Listener.Port(); }

private:
    void AcceptUntilStopped() {
        while (!m_bStop) {
            const int fd = m_Listener.Accept(50);
            if (fd >= 0) {
                StartHandshake(fd);
            }
        }
    }

    struct THandshake {
        CTestTlsFront* front;
        int fd;
    };

    // A thread of the system's own, started without a call through a virtual table: a handshake may start
    // while a test holds every descriptor of the process, when the undefined-behaviour checker cannot check
    // such a call (it needs a pipe to look at the memory) and reports it as a fault.
    void StartHandshake(int fd) {
        THandshake* handshake = new THandshake{this, fd};
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &RunHandshake, handshake) == 0) {
            m_Handshakes.push_back(thread);
        } else {
            delete handshake;
            close(fd);
        }
    }
    static void* RunHandshake(void* argument) {
        THandshake* handshake = static_cast<THandshake*>(argument);
        handshake->front->Handshake(handshake->fd);
        delete handshake;
        return nullptr;
    }

    // The server's side of one handshake, on a blocking socket that a silent client cannot hold for long.
    void Handshake(int fd) {
        // The TLS library writes to the socket with write(): a client that went away must not end the
        // process with SIGPIPE, which stays blocked on this thread and ends with it.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        struct timeval limit = {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        AwaitHellos(fd);
        SSL* connection = SSL_new(m_Context);
        SSL_set_fd(connection, fd);
        // A client that refuses the certificate ends it; the connection is held open all the same.
        SSL_accept(connection);
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Connections.push_back(connection);
    }

    // Until the hello on fd and those of the first m_nAnswersAtOnce connections are in, 5 s at most each.
    void AwaitHellos(int fd) {
        struct pollfd entry = {fd, POLLIN, 0};
        poll(&entry, 1, 5000);
        std::unique_lock<std::mutex> guard(m_Lock);
        m_nHellos++;
        m_HelloIn.notify_all();
        m_HelloIn.wait_for(guard, std::chrono::seconds(5), [this] { return m_nHellos >= m_nAnswersAtOnce; });
    }

    SSL_CTX* m_Context;
    CLoopbackPort m_Listener;
    std::atomic<bool> m_bStop;
    const int m_nAnswersAtOnce;
    std::mutex m_Lock;
    std::condition_variable m_HelloIn;
    int m_nHellos;
    std::vector<SSL*> m_Connections;
    std::vector<pthread_t> m_Handshakes;  // the acceptor's, until it has ended
    std::thread m_Acceptor;
};

}  // namespace test
}  // namespace dravo_vbn
