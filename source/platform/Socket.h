// Non-blocking POSIX socket calls with the framework's result conventions; "no socket" is -1 here.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>

namespace dravo_vbn {

const int NO_SOCKET = -1;

// Transfer results besides a byte count: nothing can move now, or a hard failure (errno kept).
const int SOCKET_FAILED = -1;
const int SOCKET_WOULD_BLOCK = -2;

// Every descriptor made here is close-on-exec and above the standard streams' (platform/Descriptor.h), and
// every socket non-blocking from the start: the one way a channel's socket becomes non-blocking, with no
// later step that could fail.
int SocketOpen(int family, int type, int protocol);

// A connected local stream pair, both ends non-blocking.
bool SocketPair(int* first, int* second);

// The new socket is non-blocking; NO_SOCKET when none is pending or the accept failed.
int SocketAccept(int listener, struct sockaddr* address, socklen_t* length);

// For a listener that must block (the TLS server's); interrupted calls are retried; false (errno kept) on
// any other failure.
bool SocketSetBlocking(int fd);
bool SocketSetReuseAddress(int fd);
bool SocketSetNoDelay(int fd);

// Connects a non-blocking socket; true only when the connection is established within timeoutMs and the
// peer address can be read. The waits below give up as it does. On false errno says why, as the waits
// set it or the peer's answer (ECONNREFUSED, say).
bool SocketConnect(int fd, const struct sockaddr* address, socklen_t length, int timeoutMs);

// True when the socket turned writable (readable) within timeoutMs; false as soon as a stop of the
// calling thread's event loop was asked (platform/ThreadStop.h), which a wait looks at every 100 ms. On
// false errno is ETIMEDOUT when the time ran out, ECANCELED when a stop was asked, else poll's error.
bool SocketWaitWritable(int fd, int timeoutMs);
bool SocketWaitReadable(int fd, int timeoutMs);

// Byte count, 0 when the peer closed, SOCKET_WOULD_BLOCK or SOCKET_FAILED.
int SocketReceive(int fd, void* buffer, int size);

// One datagram: its whole length (0 for an empty one; above size when it did not fit, of which only size
// bytes were written), SOCKET_WOULD_BLOCK or SOCKET_FAILED; the sender's address is written to address.
int SocketReceiveFrom(int fd, void* buffer, int size, struct sockaddr* address, socklen_t* length);

// Byte count (possibly short), 0 when nothing was taken, SOCKET_WOULD_BLOCK or SOCKET_FAILED. A reset peer
// never raises SIGPIPE.
int SocketSend(int fd, const void* data, int length);

// One datagram to address: byte count, SOCKET_WOULD_BLOCK or SOCKET_FAILED.
int SocketSendTo(int fd, const void* data, int length, const struct sockaddr* address,
                 socklen_t addressLength);

// getaddrinfo passing the descriptor gate (platform/DescriptorGate.h): the resolver opens files and
// sockets of its own. Its result.
int SocketLookUp(const char* host, const char* port, const struct addrinfo* hints, struct addrinfo** results);

// Ignores NO_SOCKET.
void SocketClose(int fd);

int SocketLastError();

// Numeric text and host-order port of an IPv4 or IPv6 address; an IPv4-mapped IPv6 address is shown as
// its dotted IPv4 part. False for other families or when the text does not fit.
bool SockAddrToText(const struct sockaddr* address, char* text, int textSize, uint16_t* port);

}  // namespace dravo_vbn
