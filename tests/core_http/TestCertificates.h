// Certificate authorities and server certificates made by the test itself,
// written as PEM files into a folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace httptest {

struct Issued {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> cert;
};

// A self-signed CA.
Issued MakeAuthority(const std::string& commonName);
// A server certificate for the given subject alternative names (for example
// "DNS:localhost,IP:127.0.0.1"), signed by the CA.
Issued MakeServer(const Issued& ca, const std::string& commonName, const std::string& altNames);

void WriteCertificate(const Issued& issued, const std::string& path);
void WriteKey(const Issued& issued, const std::string& path);

}  // namespace httptest
