// The certificate exchange's records and their carried form: parts of a 16-bit little-endian length and
// bytes, framed by a 32-bit little-endian length and written as base64.
#pragma once

#include <string>

namespace dravo_deep_supervise {

const int kDigestSize = 16;

// What a client sends to be certified.
struct TDSUserCertificate {
    char PubKey[2048];  // PEM text of the client's public key
    char EncryptType;
    char AppID[31];
    unsigned char AuthCodeDigest[kDigestSize];  // MD5 of the authentication code
    int DigestLength;
};

// The answer: the source public key encrypted with the client's public key.
struct TDSRspUserCertificate {
    char UserAppID[31];
    char UserEncryptType;    // padding of the cipher text
    char SourceEncryptType;  // type registered with the source key
    char SourceAppID[64];
    unsigned char CipherDigest[33];  // MD5 of the cipher text in the first 16 bytes
    int DigestLength;
    char DigestType;   // '6': MD5
    int CipherLength;  // a multiple of 256
    unsigned char CipherText[2048];
};

// Stream lengths, for the callers' buffer checks before anything is written.
int StreamLength(const TDSUserCertificate& certificate);
int StreamLength(const TDSRspUserCertificate& reply);

// False when memory runs out.
bool WriteStream(const TDSUserCertificate& certificate, std::string& stream);
bool WriteStream(const TDSRspUserCertificate& reply, std::string& stream);

// Fill a zeroed record. False when the stream ends before its parts do, a one-byte part is not one byte,
// a part does not fit its member with room for a terminator (the digests and cipher text need none), the
// authentication digest is not 16 bytes or the cipher length is not a multiple of 256.
bool ReadStream(const std::string& stream, TDSUserCertificate* certificate);
bool ReadStream(const std::string& stream, TDSRspUserCertificate* reply);

// Frames stream and writes it as base64 without line breaks; false when memory runs out.
bool FrameBase64(const std::string& stream, std::string& text);
// The stream inside a framed text; false for a text of 4 characters or fewer, one that is not base64, or
// one whose length prefix exceeds the bytes decoded after it.
bool UnframeBase64(const char* text, std::string& stream);

}  // namespace dravo_deep_supervise
