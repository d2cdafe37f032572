// Test helper: a front on loopback that speaks the link bytes itself (XMP frames, the compression header
// and QRVC packages written and read byte by byte, not by the library).
#pragma once

#include <unistd.h>

#include <string>

#include "nopraapi/mavouserapi/api/UserApiProbe.h"
#include "qrvprotocol/WireBytes.h"
#include "support/LoopbackPeer.h"

namespace mavo_test {

using dravo_vbn::test::GetU16;
using dravo_vbn::test::GetU32;
using dravo_vbn::test::TWireHeader;

// One XMP frame as it travelled.
struct TFrame {
    int type = -1;
    std::string extension;
    std::string content;
};

// What the peer needs of a received QRVC package.
struct TQrvc {
    uint16_t series = 0;
    uint32_t tid = 0;
    uint32_t sequenceNo = 0;
};

class CTestFront {
public:
    CTestFront() : m_port(true), m_fd(-1) {}
    ~CTestFront() { Close(); }
    CTestFront(const CTestFront&) = delete;
    CTestFront& operator=(const CTestFront&) = delete;

    std::string Location() const { return m_port.Location(); }

    bool Accept(int timeoutMs = kWaitMs) {
        Close();
        m_fd = m_port.Accept(timeoutMs);
        return m_fd >= 0;
    }
    void Close() {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }

    bool ReadFrame(TFrame* frame, int timeoutMs = kWaitMs) {
        const std::string header = dravo_vbn::test::ReadExactly(m_fd, 4, timeoutMs);
        if (header.size() != 4) {
            return false;
        }
        frame->type = static_cast<uint8_t>(header[0]);
        const size_t extension = static_cast<uint8_t>(header[1]);
        const size_t length = GetU16(header, 2);
        const std::string rest = dravo_vbn::test::ReadExactly(m_fd, extension + length, timeoutMs);
        if (rest.size() != extension + length) {
            return false;
        }
        frame->extension = rest.substr(0, extension);
        frame->content = rest.substr(extension);
        return true;
    }

    // The bytes of the next QRVC package, past keepalives and other link-control frames; false when none
    // arrives in time or the frame does not carry a whole header.
    bool ReadQrvcBytes(std::string* qrvc, int timeoutMs = kWaitMs) {
        TFrame frame;
        while (ReadFrame(&frame, timeoutMs)) {
            if (frame.type == 0) {
                continue;
            }
            // Compression header: QRVC above, no method.
            if (frame.type != 2 || frame.content.size() < 2 + 32 || frame.content[0] != 1 ||
                frame.content[1] != 0) {
                return false;
            }
            *qrvc = frame.content.substr(2);
            return true;
        }
        return false;
    }

    // The next QRVC package, past keepalives and other link-control frames.
    bool ReadQrvc(TQrvc* package, int timeoutMs = kWaitMs) {
        std::string qrvc;
        if (!ReadQrvcBytes(&qrvc, timeoutMs)) {
            return false;
        }
        package->series = GetU16(qrvc, 6);
        package->tid = GetU32(qrvc, 8);
        package->sequenceNo = GetU32(qrvc, 12);
        return true;
    }

    bool Send(const std::string& bytes) { return dravo_vbn::test::WriteAll(m_fd, bytes); }
    bool SendQrvc(const TWireHeader& header, const std::string& content = std::string()) {
        return Send(dravo_vbn::test::LinkBytes(dravo_vbn::test::QrvcBytes(header, content)));
    }

private:
    dravo_vbn::test::CLoopbackPort m_port;
    int m_fd;
};

inline TWireHeader Header(uint16_t series, uint32_t tid, uint32_t sequenceNo, uint32_t requestId = 0) {
    TWireHeader header;
    header.series = series;
    header.tid = tid;
    header.sequenceNo = sequenceNo;
    header.requestId = requestId;
    return header;
}

}  // namespace mavo_test
