// Certificate settings kept as copies of what was registered.
#pragma once

#include <string>

#include "sslnetwork/SslCertificateCallback.h"

namespace dravo_vbn {

class CStaticSslCertificateCallback : public CSslCertificateCallback {
public:
    // A null text is kept as the empty text.
    CStaticSslCertificateCallback(bool verifyPeer, const char* certFile, const char* keyFile,
                                  const char* caFile, const char* password);
    // Wipes the pass phrase.
    ~CStaticSslCertificateCallback() override;
    CStaticSslCertificateCallback(const CStaticSslCertificateCallback&) = delete;
    CStaticSslCertificateCallback& operator=(const CStaticSslCertificateCallback&) = delete;

    bool IsVerifyPeer() override { return m_VerifyPeer; }
    const char* GetCertFile() override { return m_CertFile.c_str(); }
    const char* GetKeyFile() override { return m_KeyFile.c_str(); }
    const char* GetCAFile() override { return m_CAFile.c_str(); }
    const char* GetPassword() override { return m_Password.c_str(); }

private:
    bool m_VerifyPeer;
    std::string m_CertFile;
    std::string m_KeyFile;
    std::string m_CAFile;
    std::string m_Password;
};

}  // namespace dravo_vbn
