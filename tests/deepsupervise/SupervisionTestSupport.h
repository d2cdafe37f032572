// Test support: RSA keys made at test time, decryption of encrypted texts, key-setting files.
#pragma once

#include <string>

#include "DeepSuperviseUserApi.h"
#include "support/ScratchDir.h"

namespace ds_test {

// A 2048-bit key pair: the public half as SubjectPublicKeyInfo PEM, the private half as PKCS#1 PEM.
struct TTestKey {
    std::string publicPem;
    std::string privatePem;
};

// Two different keys, each made once per test process.
const TTestKey& FirstKey();
const TTestKey& SecondKey();

// The plaintext of 256-byte blocks given as base64 text, decrypted one by one; "<bad>" when any fails.
std::string DecryptBase64Blocks(const std::string& base64, const std::string& privatePem, char padding);

// A record of the exported type registered under key (type '1', AppID "app").
dravo_deep_supervise::TDSSourcePubKey SourcePubKey(const std::string& pem, char type = '1');

// A directory for key files, removed with its files; SetKey points a key setting at a file holding pem,
// or unsets it when pem is empty. The settings are restored on destruction.
class CKeySettings {
public:
    CKeySettings();
    ~CKeySettings();
    CKeySettings(const CKeySettings&) = delete;
    CKeySettings& operator=(const CKeySettings&) = delete;

    void SetKey(const char* variable, const std::string& pem);

private:
    dravo_vbn::test::CScratchDir m_dir;
};

}  // namespace ds_test
