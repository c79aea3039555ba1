// A certificate authority made by a test: a CA certificate and a server
// certificate for 127.0.0.1 and localhost signed by it, written as PEM files
// into a folder, plus a self-signed server certificate no one trusts.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

namespace vcitest {

// Builds every key and certificate in memory in the constructor and writes them all there; Ok()
// tells whether all of it succeeded, and the accessors only compose paths inside dir.
class TestCa {
public:
    // Writes ca.pem, server.pem, server.key, rogue.pem and rogue.key into dir.
    explicit TestCa(const std::string& dir) : m_dir(dir) {
        KeyPtr caKey = NewKey();
        CertPtr ca = NewCert(caKey.get(), "Velorum Test CA", nullptr, nullptr, true);
        KeyPtr serverKey = NewKey();
        CertPtr server = NewCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false);
        KeyPtr rogueKey = NewKey();
        CertPtr rogue = NewCert(rogueKey.get(), "127.0.0.1", nullptr, nullptr, false);
        // True only if all six objects exist and all five files were written; the && chain stops
        // at the first failure, so later files may be missing then.
        m_ok = caKey && ca && serverKey && server && rogueKey && rogue &&
               WriteCert(CaFile(), ca.get()) && WriteCert(ServerCertFile(), server.get()) &&
               WriteKey(ServerKeyFile(), serverKey.get()) &&
               WriteCert(RogueCertFile(), rogue.get()) && WriteKey(RogueKeyFile(), rogueKey.get());
    }

    bool Ok() const { return m_ok; }
    std::string CaFile() const { return m_dir + "/ca.pem"; }
    std::string ServerCertFile() const { return m_dir + "/server.pem"; }
    std::string ServerKeyFile() const { return m_dir + "/server.key"; }
    // Self-signed, for 127.0.0.1 too, but trusted by nobody.
    std::string RogueCertFile() const { return m_dir + "/rogue.pem"; }
    std::string RogueKeyFile() const { return m_dir + "/rogue.key"; }

private:
    struct KeyFree {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    struct CertFree {
        void operator()(X509* cert) const { X509_free(cert); }
    };
    using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
    using CertPtr = std::unique_ptr<X509, CertFree>;

    // A fresh EC key on the P-256 curve, or null when generation fails; NewCert turns a null key
    // into a null certificate.
    static KeyPtr NewKey() { return KeyPtr(EVP_EC_gen("P-256")); }

    static bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // Issuer and subject are set so that values like "hash" for the subject key identifier can
        // be computed from the certificate's public key.
        X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        if (extension == nullptr) {
            return false;
        }
        // X509_add_ext stores a copy, so the local extension is freed either way.
        const bool added = X509_add_ext(cert, extension, -1) == 1;
        X509_EXTENSION_free(extension);
        return added;
    }

    // A certificate for key; signed by issuerKey as issuer, or self-signed.
    static CertPtr NewCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                           bool isCa) {
        // Shared by all calls in the process, so every certificate gets its own serial: the first
        // TestCa gives the CA 1, the server 2 and the rogue 3.
        static long serial = 1;
        if (key == nullptr) {
            return nullptr;
        }
        CertPtr cert(X509_new());
        X509* c = cert.get();
        // Version value 2 stands for X.509 v3, which extensions require.
        X509_set_version(c, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
        // Valid from one hour before now until seven days after.
        X509_gmtime_adj(X509_getm_notBefore(c), -3600);
        X509_gmtime_adj(X509_getm_notAfter(c), 7L * 24 * 3600);
        // The public key must be set before the extensions, as the subject key identifier is
        // derived from it.
        X509_set_pubkey(c, key);
        X509_NAME* name = X509_get_subject_name(c);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
        // With no issuer the certificate names and signs itself, as the CA and the rogue do.
        X509* signer = issuer != nullptr ? issuer : c;
        X509_set_issuer_name(c, X509_get_subject_name(signer));
        bool ok = true;
        if (isCa) {
            ok = AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
                 AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                 AddExtension(c, signer, NID_subject_key_identifier, "hash");
        } else {
            ok = AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
                 AddExtension(c, signer, NID_ext_key_usage, "serverAuth") &&
                 AddExtension(c, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        }
        // Signed with SHA-256 by the issuer's key, else by its own key; any failed extension or
        // signature yields null.
        if (!ok || X509_sign(c, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
            return nullptr;
        }
        return cert;
    }

    static bool WriteCert(const std::string& path, X509* cert) {
        FILE* file = std::fopen(path.c_str(), "w");
        if (file == nullptr) {
            return false;
        }
        const bool ok = PEM_write_X509(file, cert) == 1;
        // fclose is checked too, since buffered data is only flushed there.
        return std::fclose(file) == 0 && ok;
    }

    static bool WriteKey(const std::string& path, EVP_PKEY* key) {
        FILE* file = std::fopen(path.c_str(), "w");
        if (file == nullptr) {
            return false;
        }
        // The private key is written without encryption.
        const bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        return std::fclose(file) == 0 && ok;
    }

    std::string m_dir;
    bool m_ok = false;
};

}  // namespace vcitest
