/*
 * Builds throwaway certificates for the HTTPS tests: a self-signed CA, and server certificates
 * that CA signs, each with a fresh P-256 key. Make does both, choosing issuer, extensions and
 * signing key by whether a CA is passed; the public functions wrap it and write results as PEM. A
 * server certificate's authority key identifier is taken from the CA's subject key identifier, so
 * the CA must exist first, as MakeServer's signature requires.
 */
#include "TestCertificates.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace httptest {
namespace {

// Serials count up from 1 across all certificates of the process, so no two from one issuer share
// a serial.
int g_serial = 1;

std::shared_ptr<EVP_PKEY> NewKey() {
    // The shared_ptr frees the key with EVP_PKEY_free once the last Issued holding it goes.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) {
        throw std::runtime_error("EC key generation failed");
    }
    return {key, EVP_PKEY_free};
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names issuer and subject, which "hash" and "keyid:always" need to compute key
    // identifiers.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    // X509_add_ext adds a copy, so the extension is freed here afterwards.
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) {
        throw std::runtime_error("certificate extension failed: " + value);
    }
    X509_EXTENSION_free(ext);
}

Issued Make(const Issued* ca, const std::string& commonName, const std::string& altNames) {
    Issued out;
    out.key = NewKey();
    out.cert = std::shared_ptr<X509>(X509_new(), X509_free);
    X509* cert = out.cert.get();
    // Version values count from zero, so 2 means X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), g_serial++);
    // Valid from an hour back, so small clock differences do not reject it, for seven days.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, out.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // Without a CA the certificate issues itself: the issuer name and the signing key are its own.
    X509* issuer = ca != nullptr ? ca->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));
    AddExtension(cert, issuer, NID_subject_key_identifier, "hash");
    if (ca == nullptr) {
        AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
        AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert, issuer, NID_key_usage, "critical,digitalSignature");
        // serverAuth and the altNames decide whether a TLS client accepts it for a host.
        AddExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert, issuer, NID_subject_alt_name, altNames);
    }
    EVP_PKEY* signer = ca != nullptr ? ca->key.get() : out.key.get();
    if (X509_sign(cert, signer, EVP_sha256()) == 0) {
        throw std::runtime_error("certificate signing failed");
    }
    return out;
}

// The returned pointer closes the file with fclose when it goes, so the PEM is flushed by the time
// the writer returns.
std::unique_ptr<FILE, int (*)(FILE*)> Open(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    return {f, std::fclose};
}

}  // namespace

Issued MakeAuthority(const std::string& commonName) {
    return Make(nullptr, commonName, "");
}

Issued MakeServer(const Issued& ca, const std::string& commonName, const std::string& altNames) {
    return Make(&ca, commonName, altNames);
}

void WriteCertificate(const Issued& issued, const std::string& path) {
    auto f = Open(path);
    PEM_write_X509(f.get(), issued.cert.get());
}

void WriteKey(const Issued& issued, const std::string& path) {
    auto f = Open(path);
    // No cipher and no passphrase, so the key file is plain PEM the server reads directly.
    PEM_write_PrivateKey(f.get(), issued.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
}

}  // namespace httptest
