// The certificates of one run: a certificate authority made at start and a
// server certificate for 127.0.0.1 and localhost signed by it.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace local_service {

struct x509_free {
    void operator()(X509* p) const { X509_free(p); }
};
struct pkey_free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using x509_ptr = std::unique_ptr<X509, x509_free>;
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

struct tls_material {
    x509_ptr ca_cert;
    pkey_ptr server_key;
    x509_ptr server_cert;
    std::string ca_pem;
    std::string server_cert_pem;
};

// False with a reason when OpenSSL fails.
bool make_tls_material(tls_material& out, std::string& error);

}  // namespace local_service
