#include "sslnetwork/SslSocketBio.h"

#include "platform/Socket.h"

namespace dravo_vbn {

namespace {

// What the BIO keeps: the socket, and whether reads are held off it.
struct TSocketBioState {
    int socket;
    bool held;
};

}  // namespace

static TSocketBioState* StateOf(BIO* bio) {
    return static_cast<TSocketBioState*>(BIO_get_data(bio));
}

static int SocketOf(BIO* bio) {
    return StateOf(bio)->socket;
}

static int SocketBioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    int n = SocketSend(SocketOf(bio), data, length);
    if (n >= 0) {
        return n;
    }
    if (n == SOCKET_WOULD_BLOCK) {
        BIO_set_retry_write(bio);
    }
    return -1;
}

static int SocketBioRead(BIO* bio, char* buffer, int size) {
    BIO_clear_retry_flags(bio);
    if (StateOf(bio)->held) {
        BIO_set_retry_read(bio);
        return -1;
    }
    int n = SocketReceive(SocketOf(bio), buffer, size);
    if (n >= 0) {
        return n;
    }
    if (n == SOCKET_WOULD_BLOCK) {
        BIO_set_retry_read(bio);
    }
    return -1;
}

// Sends are unbuffered, so a flush has nothing to do; every other control is unsupported.
static long SocketBioCtrl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

static int SocketBioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

static int SocketBioDestroy(BIO* bio) {
    delete StateOf(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}

namespace {

// The method table, made once and never freed: channels of API objects still running while the process
// exits read and write through it.
class CSocketBioMethod {
public:
    CSocketBioMethod() : m_Method(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kesto socket")) {
        if (m_Method != nullptr) {
            BIO_meth_set_write(m_Method, SocketBioWrite);
            BIO_meth_set_read(m_Method, SocketBioRead);
            BIO_meth_set_ctrl(m_Method, SocketBioCtrl);
            BIO_meth_set_create(m_Method, SocketBioCreate);
            BIO_meth_set_destroy(m_Method, SocketBioDestroy);
        }
    }
    CSocketBioMethod(const CSocketBioMethod&) = delete;
    CSocketBioMethod& operator=(const CSocketBioMethod&) = delete;

    const BIO_METHOD* Get() const { return m_Method; }

private:
    BIO_METHOD* m_Method;
};

}  // namespace

BIO* NewSslSocketBio(int socket) {
    static CSocketBioMethod method;
    if (method.Get() == nullptr) {
        return nullptr;
    }
    BIO* bio = BIO_new(method.Get());
    if (bio != nullptr) {
        BIO_set_data(bio, new TSocketBioState{socket, false});
    }
    return bio;
}

void HoldSslSocketBio(BIO* bio, bool held) {
    StateOf(bio)->held = held;
}

}  // namespace dravo_vbn
