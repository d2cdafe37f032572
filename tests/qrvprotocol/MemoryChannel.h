// Test helper: a stream channel that reads from a byte string and records what is written to it.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "network/Channel.h"

namespace dravo_vbn {
namespace test {

class CMemoryChannel : public CChannel {
public:
    // The reactor watches one end of an idle socket pair, so a registered session polls a real socket
    // that never becomes readable.
    CMemoryChannel() : CChannel(false, -1), m_readChunk(1 << 30), m_writesBeforeFailure(-1), m_writes(0) {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pair);
        m_Socket = m_pair[0];
    }
    ~CMemoryChannel() override {
        Disconnect();
        close(m_pair[1]);
    }

    // Bytes the next reads return; at most chunk bytes per read.
    void Feed(const std::string& bytes) { m_input += bytes; }
    void SetReadChunk(size_t chunk) { m_readChunk = chunk; }
    // From the (n+1)-th write on, writes fail like a reset connection; -1: never.
    void FailWritesAfter(int n) { m_writesBeforeFailure = n; }

    const std::string& Written() const { return m_output; }
    int Writes() const { return m_writes; }
    bool InputLeft() const { return m_inputRead < m_input.size(); }
    // The bytes a read offering size bytes of room returns.
    size_t NextReadSize(int size) const {
        size_t n = m_input.size() - m_inputRead;
        if (n > static_cast<size_t>(size)) {
            n = static_cast<size_t>(size);
        }
        return n < m_readChunk ? n : m_readChunk;
    }

protected:
    int ReadImp(int size, char* buffer) override {
        // As a stream socket: no room to read into is an error, not "nothing yet".
        if (size <= 0) {
            return -1;
        }
        const size_t n = NextReadSize(size);
        // Read bytes are skipped, not erased: a stream cut into many small reads costs no copying.
        memcpy(buffer, m_input.data() + m_inputRead, n);
        m_inputRead += n;
        return static_cast<int>(n);
    }
    int WriteImp(int length, const char* data) override {
        m_writes++;
        if (m_writesBeforeFailure >= 0 && m_writes > m_writesBeforeFailure) {
            return -1;
        }
        m_output.append(data, static_cast<size_t>(length));
        return length;
    }
    bool Available() override { return true; }
    bool DisconnectImp() override {
        close(m_pair[0]);
        m_Socket = -1;
        return false;
    }
    bool CheckConnectionImp() override { return true; }

private:
    int m_pair[2];
    std::string m_input;
    size_t m_inputRead = 0;
    std::string m_output;
    size_t m_readChunk;
    int m_writesBeforeFailure;
    int m_writes;
};

}  // namespace test
}  // namespace dravo_vbn
