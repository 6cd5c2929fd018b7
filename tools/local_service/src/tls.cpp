#include "tls.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace local_service {

namespace {

// Lets to_pem release its memory BIO on every return path.
struct bio_free {
    void operator()(BIO* p) const { BIO_free(p); }
};

pkey_ptr make_key() {
    // P-256 keys are made in well under a millisecond, which keeps the start fast.
    return pkey_ptr(EVP_EC_gen("P-256"));
}

// Builds one extension from configuration text such as "critical,CA:TRUE" with issuer and subject
// set in the context, which the key identifier extensions read. The extension is copied into the
// certificate, so the local one is freed either way.
bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

x509_ptr make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool is_ca,
                   long serial) {
    x509_ptr cert(X509_new());
    if (!cert) return nullptr;
    // Version value 2 means X.509 v3, which the extensions below need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // A little in the past, so that a client whose clock is slightly behind accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Veltra local service"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                               -1, -1, 0);
    // With no issuer the certificate is self-signed: it names itself as issuer, and the caller
    // passes its own key as issuer_key.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = true;
    if (is_ca) {
        ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        ok = ok && add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        ok = ok && add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        ok = ok && add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        ok = ok && add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        ok = ok && add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        // keyid:always takes the issuer's subject key identifier, which the authority gets from
        // its "hash" extension.
        ok = ok && add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    if (!ok) return nullptr;
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return nullptr;
    return cert;
}

// PEM text of the certificate; empty when the BIO cannot be made or written.
std::string to_pem(X509* cert) {
    std::unique_ptr<BIO, bio_free> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string openssl_error(const char* what) {
    unsigned long code = ERR_get_error();
    char text[256] = {0};
    if (code) ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + (code ? std::string(": ") + text : std::string());
}

}  // namespace

bool make_tls_material(tls_material& out, std::string& error) {
    pkey_ptr ca_key = make_key();
    pkey_ptr server_key = make_key();
    if (!ca_key || !server_key) {
        error = openssl_error("cannot make a key");
        return false;
    }
    // Serials come from the current time in seconds; the server takes the next number, so the
    // run's two certificates never share one.
    long serial = static_cast<long>(std::time(nullptr));
    x509_ptr ca = make_cert(ca_key.get(), "Veltra local service CA", nullptr, ca_key.get(), true, serial);
    if (!ca) {
        error = openssl_error("cannot make the CA certificate");
        return false;
    }
    x509_ptr server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, serial + 1);
    if (!server) {
        error = openssl_error("cannot make the server certificate");
        return false;
    }
    // Nothing reaches out until both certificates exist; the result is false when either PEM text
    // came out empty.
    out.ca_pem = to_pem(ca.get());
    out.server_cert_pem = to_pem(server.get());
    out.ca_cert = std::move(ca);
    out.server_cert = std::move(server);
    out.server_key = std::move(server_key);
    return !out.ca_pem.empty() && !out.server_cert_pem.empty();
}

}  // namespace local_service
