// Test helper: a throw-away CA with certificates and keys, written as PEM files into a fresh directory.
#pragma once

#include <string>

#include "support/ScratchDir.h"

namespace dravo_vbn {
namespace test {

class CTestPki {
public:
    // The pass phrase of "locked.key" (the server key, encrypted).
    static const char kPassPhrase[];

    // Files: "ca.pem"; "server.pem"/"server.key" (CN kesto-server, IP 127.0.0.1 and ::1);
    // "client.pem"/"client.key" (CN kesto-client); "elsewhere.pem"/"elsewhere.key" (signed by the CA, but
    // for other names); "rogue.pem"/"rogue.key" (CN kesto-server, IP 127.0.0.1, signed by another CA);
    // "locked.key"; "garbage.pem" (not PEM at all). Every certificate carries subject and authority key
    // identifiers.
    CTestPki();
    CTestPki(const CTestPki&) = delete;
    CTestPki& operator=(const CTestPki&) = delete;

    std::string Path(const char* file) const { return m_Directory.Path() + "/" + file; }

private:
    void Write(const char* file, const std::string& text);

    CScratchDir m_Directory;
};

// The name under which a hashed certificate directory holds the first certificate of pemFile's subject.
std::string HashedName(const std::string& pemFile);

}  // namespace test
}  // namespace dravo_vbn
