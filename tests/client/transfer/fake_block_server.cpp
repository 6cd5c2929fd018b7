/*
 * A local HTTPS endpoint that stands in for the upload block service, with its own self-signed
 * certificate. The POST handler records every block's headers, then answers in a fixed order: a
 * queued redirect first, then a queued fault, and otherwise it appends the body when the block's
 * offset matches what is already stored. expect_file sets the expected size and any earlier bytes
 * before blocks arrive. Every field the handler touches is shared with the test thread under
 * lock_, and the destructor wakes held answers before it stops the server.
 */
#include "fake_block_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace {

void write_certificate(const std::string& cert_path, const std::string& key_path) {
    // One key both signs the certificate and is its public key, so the certificate is self-signed
    // and its issuer name is its subject.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from one hour ago (-3600 s) to one day ahead (86400 s), so small clock differences do
    // not reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const char* ext : {"subjectAltName", "basicConstraints"}) {
        const char* value = std::string(ext) == "subjectAltName" ? "IP:127.0.0.1" : "critical,CA:TRUE";
        X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, ext, value);
        X509_add_ext(cert, e, -1);
        X509_EXTENSION_free(e);
    }
    X509_sign(cert, key, EVP_sha256());
    FILE* out = std::fopen(cert_path.c_str(), "wb");
    PEM_write_X509(out, cert);
    std::fclose(out);
    out = std::fopen(key_path.c_str(), "wb");
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(cert);
    EVP_PKEY_free(key);
}

}  // namespace

fake_block_server::fake_block_server(const std::string& folder)
    : cert_path_(folder + "/cert.pem"), key_path_(folder + "/key.pem") {
    write_certificate(cert_path_, key_path_);
    server_ = std::make_unique<httplib::SSLServer>(cert_path_.c_str(), key_path_.c_str());
    // The regex matches every POST path, so redirect targets on this server are handled here too.
    server_->Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock<std::mutex> guard(lock_);
        received_block block;
        // Only these header names are kept, in arrival order; Content-Type and the path are added
        // to headers but not to header_names.
        for (const char* name : {"appId", "userId", "offset", "len", "token", "serialNumber", "hash"}) {
            if (req.has_header(name)) {
                block.headers[name] = req.get_header_value(name);
                block.header_names.push_back(name);
            }
        }
        block.headers["Content-Type"] = req.get_header_value("Content-Type");
        block.headers["path"] = req.path;
        block.body_length = req.body.size();
        // Recorded before any redirect or fault, so blocks() also lists the blocks that were
        // refused.
        blocks_.push_back(block);
        if (!redirects_.empty()) {
            res.status = 307;
            res.set_header("Location", redirects_.front());
            redirects_.pop_front();
            return;
        }
        if (!faults_.empty()) {
            const block_fault fault = faults_.front();
            faults_.pop_front();
            // unique_lock is needed because wait releases lock_ while blocked and takes it again
            // once the destructor sets stopping_.
            if (fault.held) ending_.wait(guard, [this] { return stopping_; });
            res.status = fault.http_status;
            res.set_content(fault.body, "application/json");
            return;
        }
        // The leading "0" turns a missing header into 0; "4096" becomes "04096", which parses as
        // 4096.
        const std::size_t offset = std::stoull("0" + req.get_header_value("offset"));
        // A block at the wrong offset is not stored. The answer gives the stored length instead,
        // so with 8192 bytes stored, a block at 4096 gets offset 8192 and finished 0.
        if (offset != stored_.size()) {
            res.set_content(
                "{\"errCode\":0,\"offset\":" + std::to_string(stored_.size()) + ",\"finished\":0}",
                "application/json");
            return;
        }
        stored_ += req.body;
        // With size 10 and 6 bytes stored, a 4-byte block makes 10, so finished is 1 and
        // finishedFlag carries flag_.
        const bool finished = static_cast<int64_t>(stored_.size()) == size_;
        res.set_content("{\"errCode\":0,\"offset\":" + std::to_string(stored_.size()) + ",\"finished\":" +
                            (finished ? "1" : "0") + ",\"finishedFlag\":\"" + (finished ? flag_ : "") + "\"}",
                        "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no port for the block server");
    // The port is bound before the thread starts, so url() is valid once the constructor returns;
    // the loop below waits until the server accepts connections.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

fake_block_server::~fake_block_server() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock so a held handler cannot miss it between checking its predicate and
        // waiting.
        stopping_ = true;
    }
    // Held answers are woken before stop() and join so their handler can return.
    ending_.notify_all();
    server_->stop();
    thread_.join();
}

std::string fake_block_server::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void fake_block_server::expect_file(int64_t size, const std::string& already,
                                    const std::string& finished_flag) {
    std::lock_guard<std::mutex> guard(lock_);
    size_ = size;
    flag_ = finished_flag;
    // Replaces stored bytes instead of adding to them, so a resumed upload's first block must
    // carry offset already.size().
    stored_ = already;
}

void fake_block_server::push_fault(const block_fault& fault) {
    std::lock_guard<std::mutex> guard(lock_);
    faults_.push_back(fault);
}

void fake_block_server::push_redirect(const std::string& location) {
    std::lock_guard<std::mutex> guard(lock_);
    redirects_.push_back(location);
}

std::vector<received_block> fake_block_server::blocks() const {
    std::lock_guard<std::mutex> guard(lock_);
    return blocks_;
}

std::string fake_block_server::stored() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stored_;
}
