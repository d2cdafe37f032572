/*
 * Turns the two certificate records into byte streams and back, and wraps a stream as base64 text.
 * Writing appends a record's members as parts in a fixed order; reading takes them through one
 * forward cursor in the same order, so WriteStream, ReadStream and StreamLength for a record must
 * change together. A sender calls WriteStream and then FrameBase64; a receiver calls UnframeBase64
 * and then ReadStream. No state is kept between calls.
 */
#include "deepsupervise/CertificateStream.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "crypt/Base64.h"

namespace dravo_deep_supervise {

namespace {

const int kPartHeader = 2;
const int kFrameHeader = 4;
const int kCipherBlock = 256;

// Low byte first: a 256-byte part gets the header 00 01. Two bytes express at most 65535, so
// longer data must not be passed; the largest members written here are 2048 bytes.
void AppendPart(std::string& stream, const void* data, int length) {
    unsigned char header[kPartHeader] = {static_cast<unsigned char>(length),
                                         static_cast<unsigned char>(length >> 8)};
    stream.append(reinterpret_cast<const char*>(header), kPartHeader);
    stream.append(static_cast<const char*>(data), length);
}

// A member filled to its last byte has no terminator; the width bound stops the count there.
int TextLength(const char* text, size_t width) {
    return static_cast<int>(strnlen(text, width));
}

// Walks the parts of a stream without reading past it.
class CPartReader {
public:
    explicit CPartReader(const std::string& stream) : m_stream(stream) {}

    // The next part into a member of capacity bytes; its length when given.
    bool Read(void* member, int capacity, int* length = nullptr) {
        // m_offset never passes the end of the stream, so this subtraction of unsigned sizes
        // cannot wrap.
        if (m_stream.size() - m_offset < static_cast<size_t>(kPartHeader)) {
            return false;
        }
        const unsigned char* header = reinterpret_cast<const unsigned char*>(m_stream.data() + m_offset);
        int partLength = header[0] | (header[1] << 8);
        m_offset += kPartHeader;
        // Both bounds are tested before the copy. The offset already stands past the header here,
        // so a reader that failed cannot resume; ReadStream stops at the first false.
        if (partLength > capacity || m_stream.size() - m_offset < static_cast<size_t>(partLength)) {
            return false;
        }
        memcpy(member, m_stream.data() + m_offset, partLength);
        m_offset += partLength;
        if (length != nullptr) {
            *length = partLength;
        }
        return true;
    }

    // Leaves the member's last byte unwritten. The terminator comes from the zeroed record, not
    // from Read.
    bool ReadText(char* member, int width) { return Read(member, width - 1); }

    // An empty part also fits a capacity of 1, hence the separate length test.
    bool ReadByte(char* member) {
        int length = 0;
        return Read(member, 1, &length) && length == 1;
    }

private:
    // Held by reference, so the stream must outlive the reader.
    const std::string& m_stream;
    size_t m_offset = 0;
};

}  // namespace

// Mirrors WriteStream part by part: a 450-character key and a 10-character AppID give 8 + 450 + 1
// + 10 + 16 = 485.
int StreamLength(const TDSUserCertificate& certificate) {
    return 4 * kPartHeader + TextLength(certificate.PubKey, sizeof certificate.PubKey) + 1 +
           TextLength(certificate.AppID, sizeof certificate.AppID) + kDigestSize;
}

int StreamLength(const TDSRspUserCertificate& reply) {
    return 7 * kPartHeader + TextLength(reply.UserAppID, sizeof reply.UserAppID) + 1 + 1 +
           TextLength(reply.SourceAppID, sizeof reply.SourceAppID) + reply.DigestLength + 1 +
           reply.CipherLength;
}

bool WriteStream(const TDSUserCertificate& certificate, std::string& stream) {
    try {
        stream.clear();
        AppendPart(stream, certificate.PubKey, TextLength(certificate.PubKey, sizeof certificate.PubKey));
        AppendPart(stream, &certificate.EncryptType, 1);
        AppendPart(stream, certificate.AppID, TextLength(certificate.AppID, sizeof certificate.AppID));
        AppendPart(stream, certificate.AuthCodeDigest, kDigestSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool WriteStream(const TDSRspUserCertificate& reply, std::string& stream) {
    try {
        stream.clear();
        AppendPart(stream, reply.UserAppID, TextLength(reply.UserAppID, sizeof reply.UserAppID));
        AppendPart(stream, &reply.UserEncryptType, 1);
        AppendPart(stream, &reply.SourceEncryptType, 1);
        AppendPart(stream, reply.SourceAppID, TextLength(reply.SourceAppID, sizeof reply.SourceAppID));
        AppendPart(stream, reply.CipherDigest, reply.DigestLength);
        AppendPart(stream, &reply.DigestType, 1);
        AppendPart(stream, reply.CipherText, reply.CipherLength);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool ReadStream(const std::string& stream, TDSUserCertificate* certificate) {
    CPartReader reader(stream);
    int digestLength = 0;
    // Short-circuit evaluation keeps the reads in stream order. Read rejects a digest over 16
    // bytes, the digestLength test a shorter one.
    if (!reader.ReadText(certificate->PubKey, sizeof certificate->PubKey) ||
        !reader.ReadByte(&certificate->EncryptType) ||
        !reader.ReadText(certificate->AppID, sizeof certificate->AppID) ||
        !reader.Read(certificate->AuthCodeDigest, kDigestSize, &digestLength) ||
        digestLength != kDigestSize) {
        return false;
    }
    certificate->DigestLength = digestLength;
    return true;
}

bool ReadStream(const std::string& stream, TDSRspUserCertificate* reply) {
    CPartReader reader(stream);
    if (!reader.ReadText(reply->UserAppID, sizeof reply->UserAppID) ||
        !reader.ReadByte(&reply->UserEncryptType) || !reader.ReadByte(&reply->SourceEncryptType) ||
        !reader.ReadText(reply->SourceAppID, sizeof reply->SourceAppID) ||
        !reader.Read(reply->CipherDigest, sizeof reply->CipherDigest, &reply->DigestLength) ||
        !reader.ReadByte(&reply->DigestType) ||
        !reader.Read(reply->CipherText, sizeof reply->CipherText, &reply->CipherLength)) {
        return false;
    }
    // Zero passes, so a reply may carry no cipher blocks.
    return reply->CipherLength % kCipherBlock == 0;
}

bool FrameBase64(const std::string& stream, std::string& text) {
    try {
        std::string framed(kFrameHeader, '\0');
        // The prefix counts the stream without itself: 485 is written as E5 01 00 00, and the 489
        // framed bytes become 652 base64 characters.
        uint32_t length = static_cast<uint32_t>(stream.size());
        for (int i = 0; i < kFrameHeader; ++i) {
            framed[i] = static_cast<char>(length >> (8 * i));
        }
        framed += stream;
        return dravo_vbn::Base64EncodeText(framed.data(), static_cast<int>(framed.size()), text);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool UnframeBase64(const char* text, std::string& stream) {
    size_t textLength = strlen(text);
    if (textLength <= static_cast<size_t>(kFrameHeader) || textLength > INT32_MAX) {
        return false;
    }
    std::string decoded;
    int decodedLength = dravo_vbn::Base64DecodeText(text, static_cast<int>(textLength), decoded);
    if (decodedLength < kFrameHeader) {
        return false;
    }
    const unsigned char* header = reinterpret_cast<const unsigned char*>(decoded.data());
    // The top byte is made unsigned first, since shifting an int by 24 could reach its sign bit.
    uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (uint32_t(header[3]) << 24);
    // A length below the decoded size is accepted, and the bytes beyond it are dropped.
    if (length > static_cast<uint32_t>(decodedLength - kFrameHeader)) {
        return false;
    }
    try {
        stream.assign(decoded, kFrameHeader, length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace dravo_deep_supervise
