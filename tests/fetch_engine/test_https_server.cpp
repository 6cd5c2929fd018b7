/*
 * Runs an HTTPS file server on loopback for engine tests. The constructor makes a self-signed
 * certificate, opens the listening socket and starts an accept thread, which starts one serve
 * thread per connection. Each serve thread does the TLS handshake and then answers keep-alive
 * requests one after another. For each request it looks the path up in the maps, honours a single
 * byte range, and streams the body from memory, the disk or generated bytes, paced if a pace is
 * set. The maps and counters are shared under lock_, pace_ and stop_ are atomics, and the
 * destructor joins every thread.
 */
#include "test_https_server.h"

#include "test_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Makes a 2048-bit RSA key and a self-signed certificate valid from an hour ago to a day ahead,
// installs both into ctx, and writes the certificate as PEM to ca_file so a client can trust it as
// its own authority. Returns false if signing, installing or writing fails.
bool make_certificate(SSL_CTX* ctx, const std::string& ca_file) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) return false;
    X509* cert = X509_new();
    // Version value 2 is X.509 v3, which the extensions below need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(time(nullptr)));
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    // Issuer and subject are the same certificate, so subjectKeyIdentifier and the CA flag
    // describe a certificate that signs itself.
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    const char* exts[][2] = {{"subjectAltName", "IP:127.0.0.1,DNS:localhost"},
                             {"basicConstraints", "critical,CA:TRUE"},
                             {"keyUsage", "critical,digitalSignature,keyEncipherment,keyCertSign"},
                             {"subjectKeyIdentifier", "hash"}};
    for (auto& e : exts) {
        X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &v3, e[0], e[1]);
        // An extension that fails to build is skipped and does not fail the certificate.
        if (ext) {
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
    }
    bool ok = X509_sign(cert, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(ctx, cert) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, key) == 1;
    // The CA file is written only once the context has taken both the certificate and the key.
    if (ok) {
        FILE* f = fopen(ca_file.c_str(), "w");
        ok = f && PEM_write_X509(f, cert) == 1;
        if (f) fclose(f);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// SSL_write takes an int, so each call is capped at 1 MiB and partial writes are looped. A result
// of zero or less, such as a gone peer or a send timeout, reports failure.
bool write_all(SSL* ssl, const char* data, size_t size) {
    while (size > 0) {
        int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Returns the value of the first header whose name matches case-insensitively, with the trailing
// CR and leading spaces removed. Returns an empty string when no header matches.
std::string header_value(const std::string& head, const std::string& name) {
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        if (strcasecmp(key.c_str(), name.c_str()) == 0) {
            auto value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
    }
    return {};
}

}  // namespace

// Each failure returns early with listen_fd_ still -1, so ok() is false and no thread runs.
// ssl_ctx_ owns the context from here, so it is freed on every path.
test_https_server::test_https_server(const std::string& ca_file) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return;
    ssl_ctx_ = std::shared_ptr<void>(ctx, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });
    if (!make_certificate(ctx, ca_file)) return;
    int fd = test_support::listen_on_loopback(port_, 64);
    if (fd < 0) return;
    listen_fd_ = fd;
    // Started last because accept_loop reads listen_fd_.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// stop_ is set first so the 100 ms poll and the 200 ms receive timeouts let every loop notice it.
// The acceptor is joined before connections_ is walked, so no thread is added during the walk.
test_https_server::~test_https_server() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : connections_) t.join();
    if (listen_fd_ >= 0) close(listen_fd_);
}

std::string test_https_server::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void test_https_server::put_file(const std::string& path, std::string content) {
    std::lock_guard guard(lock_);
    files_[path] = std::make_shared<const std::string>(std::move(content));
}

void test_https_server::put_disk_file(const std::string& path, const std::string& disk_path) {
    std::lock_guard guard(lock_);
    disk_files_[path] = disk_path;
}

void test_https_server::put_generated_file(const std::string& path, uint64_t size) {
    std::lock_guard guard(lock_);
    generated_files_[path] = size;
}

// The bytes depend only on their offset, so a test can recompute any range. For example, offset 13
// with count 5 copies bytes 5 to 7 of word 1, then bytes 0 and 1 of word 2. The byte order within
// a word follows the host's memory layout.
void test_https_server::generated_bytes(uint64_t offset, char* out, std::size_t count) {
    // Word k of the file is a mix of k (splitmix64): no period, and fast
    // enough that the server is never what a download waits for.
    while (count > 0) {
        const uint64_t k = offset / 8;
        uint64_t z = k + 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        char word[8];
        std::memcpy(word, &z, 8);
        const std::size_t from = offset % 8;
        const std::size_t n = std::min<std::size_t>(8 - from, count);
        std::memcpy(out, word + from, n);
        out += n;
        offset += n;
        count -= n;
    }
}

void test_https_server::set_status(const std::string& path, int status) {
    std::lock_guard guard(lock_);
    if (status == 0)
        statuses_.erase(path);
    else
        statuses_[path] = status;
}

void test_https_server::set_redirect(const std::string& path, const std::string& location) {
    std::lock_guard guard(lock_);
    redirects_[path] = location;
}

// There is no lock, and a body already in progress uses the new pace from its next chunk on.
void test_https_server::set_pace(uint64_t bytes_per_second) {
    pace_ = bytes_per_second;
}

// An unseen path gets a zero entry and returns 0.
int test_https_server::request_count(const std::string& path) {
    std::lock_guard guard(lock_);
    return counts_[path];
}

std::vector<uint64_t> test_https_server::range_starts(const std::string& path) {
    std::lock_guard guard(lock_);
    return ranges_[path];
}

void test_https_server::accept_loop() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 100 ms timeout lets stop_ be checked about ten times a second.
        if (poll(&p, 1, 100) <= 0) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard guard(lock_);
        // Connection threads accumulate for the life of the server and are joined only in the
        // destructor.
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void test_https_server::serve(int fd) {
    // A client that hangs up mid-body must not end the test process.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    // The 200 ms receive timeout makes reads return regularly so stop_ is seen. The 5 s send
    // timeout limits how long a write to a client that stopped reading can block.
    timeval timeout{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    timeval send_timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_.get()));
    SSL_set_fd(ssl, fd);
    bool accepted = false;
    // Retries only while the handshake wants more input, so it gives up after about 10 s of
    // silence.
    for (int tries = 0; tries < 50 && !stop_ && !accepted; ++tries) {
        int r = SSL_accept(ssl);
        if (r == 1)
            accepted = true;
        else if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ)
            break;
    }
    std::string buffer;
    while (accepted && !stop_) {
        auto end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) {
            char chunk[4096];
            int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n > 0) {
                buffer.append(chunk, static_cast<size_t>(n));
                continue;
            }
            // A receive timeout shows up as WANT_READ or EAGAIN, so an idle keep-alive connection
            // stays open until stop_.
            if (SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ || errno == EAGAIN) continue;
            break;
        }
        std::string head = buffer.substr(0, end);
        // Only the head is consumed. A request body would stay in buffer and be parsed as the next
        // head.
        buffer.erase(0, end + 4);
        std::istringstream first(head);
        std::string method, target;
        first >> method >> target;
        // The query string is dropped, so counts and lookups use the bare path.
        std::string path = target.substr(0, target.find('?'));
        // The body is a slice of a file held in memory or on the disk.
        std::shared_ptr<const std::string> memory;
        std::string disk_path;
        bool generated = false;
        unsigned long long total = 0, from = 0, length = 0;
        int status = 200;
        std::string extra;
        {
            std::lock_guard guard(lock_);
            // Counted before the lookup, so redirects, set statuses and 404s are all counted.
            ++counts_[path];
            auto s = statuses_.find(path);
            auto f = files_.find(path);
            auto d = disk_files_.find(path);
            auto g = generated_files_.find(path);
            auto r = redirects_.find(path);
            // Order of precedence: redirect, set status, memory file, disk file, generated file,
            // else 404.
            if (r != redirects_.end()) {
                status = 302;
                extra = "Location: " + r->second + "\r\n";
            } else if (s != statuses_.end()) {
                status = s->second;
            } else if (f != files_.end()) {
                // Holding the shared_ptr keeps this content alive even if put_file replaces it
                // mid-body.
                memory = f->second;
                total = memory->size();
            } else if (d != disk_files_.end()) {
                disk_path = d->second;
                std::error_code ec;
                total = std::filesystem::file_size(disk_path, ec);
            } else if (g != generated_files_.end()) {
                generated = true;
                total = g->second;
            } else {
                status = 404;
            }
        }
        length = status == 200 ? total : 0;
        if (status == 200) {
            std::string range = header_value(head, "Range");
            unsigned long long to = 0;
            // For total 1000, "bytes=100-199" gives 206, Content-Range bytes 100-199/1000 and
            // length 100. "bytes=900-" stretches to 999. A start of 1000 or more gives 416 with an
            // empty body. A header without a parsable start leaves the full 200 body.
            if (range.rfind("bytes=", 0) == 0) {
                int got = sscanf(range.c_str() + 6, "%llu-%llu", &from, &to);
                if (got >= 1) {
                    std::lock_guard guard(lock_);
                    // The start is recorded even when it lies past the end.
                    ranges_[path].push_back(from);
                }
                if (got >= 1 && from < total) {
                    if (got < 2 || to >= total) to = total - 1;
                    extra = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                            std::to_string(total) + "\r\n";
                    length = to - from + 1;
                    status = 206;
                } else if (got >= 1) {
                    status = 416;
                    length = 0;
                }
            }
        }
        // The reason phrase is a fixed placeholder. Accept-Ranges is sent with every status.
        std::string reply = "HTTP/1.1 " + std::to_string(status) +
                            " X\r\nContent-Length: " + std::to_string(length) +
                            "\r\nAccept-Ranges: bytes\r\n" + extra + "Connection: keep-alive\r\n\r\n";
        if (!write_all(ssl, reply.data(), reply.size())) break;
        // HEAD gets the same headers and Content-Length but no body.
        if (method == "HEAD") continue;
        int file_fd = disk_path.empty() ? -1 : ::open(disk_path.c_str(), O_RDONLY | O_CLOEXEC);
        // A 1 MiB staging buffer is only needed for disk and generated bodies, since memory bodies
        // are written straight from the string.
        std::vector<char> chunk(disk_path.empty() && !generated ? 0 : 1 << 20);
        unsigned long long sent = 0;
        bool failed = false;
        while (sent < length && !stop_) {
            uint64_t pace = pace_;
            // With a pace, each step is a twentieth of it followed by a 50 ms sleep, so about
            // twenty steps a second. For example, 1,000,000 bytes per second gives 50,000-byte
            // steps. The write time adds to the sleep, so the real rate stays below the pace.
            size_t step = pace ? std::max<size_t>(1, pace / 20) : (1 << 20);
            step = static_cast<size_t>(std::min<unsigned long long>(step, length - sent));
            const char* data;
            if (memory) {
                data = memory->data() + from + sent;
            } else if (generated) {
                step = std::min(step, chunk.size());
                generated_bytes(from + sent, chunk.data(), step);
                data = chunk.data();
            } else {
                step = std::min(step, chunk.size());
                ssize_t n =
                    file_fd < 0 ? -1 : ::pread(file_fd, chunk.data(), step, static_cast<off_t>(from + sent));
                // A short read sends what was read. A zero or failed read ends the connection.
                if (n <= 0) {
                    failed = true;
                    break;
                }
                step = static_cast<size_t>(n);
                data = chunk.data();
            }
            if (!write_all(ssl, data, step)) {
                failed = true;
                break;
            }
            sent += step;
            if (pace) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (file_fd >= 0) ::close(file_fd);
        // A body cut short closes the connection, because the client already holds a
        // Content-Length it can no longer get.
        if (failed || sent < length) break;
    }
    SSL_free(ssl);
    close(fd);
}
