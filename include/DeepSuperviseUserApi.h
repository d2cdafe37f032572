// Terminal supervision: collects the client machine's identifying information, encrypts it for the trading
// system and runs the certificate exchange that supplies the key to encrypt with.
#pragma once

#include <cstddef>

#include "KestoLayoutCheck.h"

#define DEEP_SUPERVISE_API __attribute__((visibility("default")))

namespace dravo_deep_supervise {

// RSA padding selector; the same characters are stored as one-character members of the records.
enum DS_ENCRYPT_TYPE {
    DS_ENCRYPT_RSA_PKCS1 = '1',
    DS_ENCRYPT_RSA_OAEP = '2',
    DS_ENCRYPT_RSA_SSLV23 = '3',
    DS_ENCRYPT_RSA_NO_PADDING = '4'
};

// Texts in every record are NUL-terminated: a member of width n holds at most n-1 characters.

// The caller's supervision identity for a certificate request or a relay's check.
struct TDSUserInfo {
    char AppID[31];
    char AuthCode[17];
    char EncryptType;  // a DS_ENCRYPT_TYPE
};

// A source public key registered directly by the application.
struct TDSSourcePubKey {
    char PubKey[2048];  // PEM text
    char EncryptType;
    char AppID[64];
};

// The client machine's identifying information. On Linux the members come from these sources:
// - HostName: gethostname(), cut to 8 or 9 bytes so a double-byte character is never split.
// - IPAddress1/2, MacAddress1/2: getifaddrs(); an adapter is "up" when IFF_UP and IFF_RUNNING are set, its
//   hardware address is the AF_PACKET address, its address text the last IPv4 or IPv6 address listed. They
//   are read whatever OSVersion says: the Windows form skipped them on versions without the adapter query.
// - OSVersion: the first 5 characters of the kernel release (uname), in place of kernel32.dll's version.
// - DiskSerial: the first physical block device under /sys/block (by name, one with a device entry) that
//   has a serial: ID_SERIAL_SHORT of the udev database, else its device/serial or serial attribute.
// - CPUID: cpuid leaf 1 as EDX then EAX in upper-case hexadecimal, the form of Windows' ProcessorId.
// - BIOSSerial: /sys/class/dmi/id/product_serial (readable by root only; empty otherwise).
// - VolumeInfo: "/" in place of the system drive letter, the low 32 bits of statvfs("/")'s file-system id in
//   place of the volume serial number, the root mount's file-system type from /proc/self/mountinfo and the
//   root file system's size in whole GiB.
struct TDSWindowsSystemInfo {
    char RecordKind;  // '1'
    char CollectTime[20];
    char IPAddress1[40];
    char IPAddress2[40];
    char MacAddress1[13];
    char MacAddress2[13];
    char HostName[10];
    char OSVersion[6];
    char DiskSerial[17];
    char CPUID[17];
    char BIOSSerial[11];
    char VolumeInfo[25];
    char CompletenessStatus;  // '0' complete, '3' incomplete
};

// An investor's offline identification.
struct TDSOfflineInfo {
    char RecordKind;  // '6'
    char CollectTime[20];
    char InvestorTel[21];
    char InvestorID[19];
    char EndMark;  // '2'
};

// Additional information filled by the application; LayoutFlag selects which members are sent.
struct TDSAdditionalInfo {
    char LayoutFlag;
    char TerminalPubNetIP[40];
    char TerminalPubNetPort[6];
    char TerminalLoginTime[20];
    char ExceptionFlag;
    char RelayID[31];
    char AppID[31];
    char AddressB[40];
    char PortB[6];
    char TimeB[20];
    char AddressC[40];
    char PortC[6];
    char DataC[116];
    char TextD[19];
    char FlagD;
};

// The key-information suffix of a local-system text, as parsed.
struct TDSAdditionalKeyInfo {
    char Version;
    char AppID[64];
    char Status;
    char KeyIndex;  // 'u' when the suffix has no key digit
};

KESTO_LAYOUT_CHECK(sizeof(TDSUserInfo) == 49, "TDSUserInfo layout");
KESTO_LAYOUT_CHECK(offsetof(TDSUserInfo, AuthCode) == 31 && offsetof(TDSUserInfo, EncryptType) == 48,
                   "TDSUserInfo layout");
KESTO_LAYOUT_CHECK(sizeof(TDSSourcePubKey) == 2113, "TDSSourcePubKey layout");
KESTO_LAYOUT_CHECK(offsetof(TDSSourcePubKey, EncryptType) == 2048 && offsetof(TDSSourcePubKey, AppID) == 2049,
                   "TDSSourcePubKey layout");
KESTO_LAYOUT_CHECK(sizeof(TDSWindowsSystemInfo) == 214, "TDSWindowsSystemInfo layout");
KESTO_LAYOUT_CHECK(offsetof(TDSWindowsSystemInfo, IPAddress1) == 21 &&
                       offsetof(TDSWindowsSystemInfo, MacAddress1) == 101 &&
                       offsetof(TDSWindowsSystemInfo, HostName) == 127 &&
                       offsetof(TDSWindowsSystemInfo, OSVersion) == 137 &&
                       offsetof(TDSWindowsSystemInfo, DiskSerial) == 143 &&
                       offsetof(TDSWindowsSystemInfo, CPUID) == 160 &&
                       offsetof(TDSWindowsSystemInfo, BIOSSerial) == 177 &&
                       offsetof(TDSWindowsSystemInfo, VolumeInfo) == 188 &&
                       offsetof(TDSWindowsSystemInfo, CompletenessStatus) == 213,
                   "TDSWindowsSystemInfo layout");
KESTO_LAYOUT_CHECK(sizeof(TDSOfflineInfo) == 62, "TDSOfflineInfo layout");
KESTO_LAYOUT_CHECK(offsetof(TDSOfflineInfo, InvestorTel) == 21 &&
                       offsetof(TDSOfflineInfo, InvestorID) == 42 && offsetof(TDSOfflineInfo, EndMark) == 61,
                   "TDSOfflineInfo layout");
KESTO_LAYOUT_CHECK(sizeof(TDSAdditionalInfo) == 378, "TDSAdditionalInfo layout");
KESTO_LAYOUT_CHECK(offsetof(TDSAdditionalInfo, ExceptionFlag) == 67 &&
                       offsetof(TDSAdditionalInfo, RelayID) == 68 &&
                       offsetof(TDSAdditionalInfo, AddressB) == 130 &&
                       offsetof(TDSAdditionalInfo, AddressC) == 196 &&
                       offsetof(TDSAdditionalInfo, DataC) == 242 &&
                       offsetof(TDSAdditionalInfo, TextD) == 358 && offsetof(TDSAdditionalInfo, FlagD) == 377,
                   "TDSAdditionalInfo layout");
KESTO_LAYOUT_CHECK(sizeof(TDSAdditionalKeyInfo) == 67, "TDSAdditionalKeyInfo layout");
KESTO_LAYOUT_CHECK(offsetof(TDSAdditionalKeyInfo, Status) == 65 &&
                       offsetof(TDSAdditionalKeyInfo, KeyIndex) == 66,
                   "TDSAdditionalKeyInfo layout");

// The exported supervision interface. Results: 0 success, -1 null argument, unsupported type, failed RSA,
// PEM or base64 step or malformed text, -2 output buffer too small, -3 no source public key registered (or,
// in a relay's check, a wrong authentication code). Output buffers are the caller's; outSize is their size
// and outLen receives the length written. One object must not be used by two threads at once.
//
// Key settings: three PEM files named by environment variables, read when they are used; a variable that
// is unset, or a file that cannot be read, behaves as an unregistered key.
// - KESTO_DS_SOURCE_KEY1_FILE: the first built-in source public key.
// - KESTO_DS_SOURCE_KEY2_FILE: the second built-in source public key (the public half of the next one).
// - KESTO_DS_PRIVATE_KEY_FILE: the module private key, used only by DecryptData.
class DEEP_SUPERVISE_API CDeepSuperviseUserApi {
public:
    CDeepSuperviseUserApi();
    CDeepSuperviseUserApi(const CDeepSuperviseUserApi&);
    CDeepSuperviseUserApi& operator=(const CDeepSuperviseUserApi&);

    // A new object with its own engine, or null when it cannot be allocated; end it with delete.
    static CDeepSuperviseUserApi* CreateDeepSuperviseUserApi();

    // The virtual operations below, the destructor last, keep their order: it is part of the binary
    // interface.

    // Makes a fresh key pair and writes the framed user certificate.
    virtual int PrepareUserCertificate(TDSUserInfo* userInfo, char* out, int outSize, int* outLen) = 0;
    // Registers the source key carried by a framed certificate reply.
    virtual int RegisterRspUserCertificate(const char* replyText) = 0;
    // Collects this machine's information and encrypts it; *status receives '0' complete or '3' incomplete.
    virtual int GetUserLocalSystemInfo(char* out, int outSize, int* outLen, char* status) = 0;
    // Encrypts an investor's offline identification, with the check code.
    virtual int GetOfflineInfo(char* out, int outSize, int* outLen, const char* investorTel,
                               const char* investorID) = 0;
    // As GetUserLocalSystemInfo, encrypted under a built-in source key, with the key-information suffix.
    virtual int GetBuiltinKeyLocalSystemInfo(char* out, int outSize, int* outLen, char* status,
                                             bool useFirstKey) = 0;
    virtual int EncryptAdditionalInfo(TDSAdditionalInfo* info, char* out, int outSize, int* outLen) = 0;
    virtual int EncryptOfflineInfo(TDSOfflineInfo* info, char* out, int outSize, int* outLen) = 0;
    // Appends one cleaned field and '@' to a NUL-terminated stream.
    virtual int SubmitInfoToStream(char* stream, int streamSize, const char* field, int fieldLength) = 0;
    // Removes the key-information suffix and the check code; true when the check code matches.
    virtual bool CheckAdditionalEncryptedInfo(char* text, int* length, TDSAdditionalKeyInfo* keyInfo) = 0;
    // Relay side: checks a client's framed certificate and writes the framed reply.
    virtual int CheckProxyUserCertificate(TDSUserInfo* userInfo, const char* certificateText, char* out,
                                          int outSize, int* outLen) = 0;
    // As CheckProxyUserCertificate, answering with an empty cipher text when no source key is registered.
    virtual int CheckSourceEncryptCertificate(TDSUserInfo* userInfo, const char* certificateText, char* out,
                                              int outSize, int* outLen) = 0;
    // Registers a source key directly; only the first success counts, later calls give -1.
    virtual int RegisterSourcePubKey(TDSSourcePubKey* key) = 0;
    // Ignores its arguments and returns 0.
    virtual int Reserved(int, int, int, int, int) = 0;
    // RSA-encrypts length bytes in 245-byte chunks, 256 bytes each, under the registered source key.
    virtual int EncryptData(const char* data, int length, DS_ENCRYPT_TYPE type, char* out, int outSize,
                            int& outLen);
    // Writes the module's version text (snprintf semantics) and returns its full length.
    virtual int GetVersion(char* out, int size) = 0;
    // Decrypts a text made with the second built-in key; on failure out holds the reason.
    virtual bool DecryptData(const char* text, char* out, int outSize) = 0;
    virtual ~CDeepSuperviseUserApi();
};

}  // namespace dravo_deep_supervise
