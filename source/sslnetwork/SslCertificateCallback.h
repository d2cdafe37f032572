// Where a TLS context finds its certificate, key, CA file and the key's pass phrase.
#pragma once

namespace dravo_vbn {

class CSslCertificateCallback {
public:
    virtual ~CSslCertificateCallback() {}
    // For a server: require and verify a client certificate. A client always verifies its server.
    virtual bool IsVerifyPeer() = 0;
    virtual const char* GetCertFile() = 0;
    virtual const char* GetKeyFile() = 0;
    virtual const char* GetCAFile() = 0;
    virtual const char* GetPassword() = 0;
};

}  // namespace dravo_vbn
