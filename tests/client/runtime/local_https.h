// Test and benchmark helpers: a self-signed certificate, a local HTTPS server on
// a free port, and a small CONNECT proxy that records what it tunnels.
#pragma once

#include "test_io.h"

#include <httplib.h>  // built with OpenSSL (cpp-httplib's pkg-config flags)
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// A self-signed certificate for 127.0.0.1 and localhost, acting as its own CA.
struct certificate {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};

    static certificate make(const std::string& common_name) {
        certificate c;
        c.key.reset(EVP_EC_gen("P-256"));
        c.cert.reset(X509_new());
        X509* x = c.cert.get();
        X509_set_version(x, 2);
        static std::atomic<long> serial{1};
        ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
        X509_set_pubkey(x, c.key.get());
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(x, c.key.get(), EVP_sha256());
        return c;
    }

    bool write_pem(const std::string& path) const {
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) return false;
        bool done = PEM_write_X509(f, cert.get()) == 1;
        return std::fclose(f) == 0 && done;
    }
};

// An HTTPS server on 127.0.0.1 and a free port, serving from its own thread.
class https_server {
public:
    explicit https_server(const certificate& c) : server(c.cert.get(), c.key.get()) {}
    ~https_server() { stop(); }

    // Add routes on server before calling start().
    bool start() {
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) return false;
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    void stop() {
        if (thread.joinable()) {
            server.stop();
            thread.join();
        }
    }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port) + path;
    }

    httplib::SSLServer server;
    int port = 0;

private:
    std::thread thread;
};

// An HTTP proxy that serves CONNECT tunnels to loopback targets, one at a time,
// and records each request line.
class connect_proxy {
public:
    connect_proxy() {
        listener = listen_on_loopback(port);
        thread = std::thread([this] { serve(); });
    }
    ~connect_proxy() {
        stopping = true;
        thread.join();
        ::close(listener);
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> guard(mutex);
        return seen;
    }
    int port = 0;

private:
    void serve() {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            tunnel(client);
            ::close(client);
        }
    }
    void tunnel(int client) {
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) head += c;
        std::string line = head.substr(0, head.find("\r\n"));
        {
            std::lock_guard<std::mutex> guard(mutex);
            seen.push_back(line);
        }
        int target_port = 0;
        if (std::sscanf(line.c_str(), "CONNECT 127.0.0.1:%d", &target_port) != 1) {
            const char refuse[] = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
            ::send(client, refuse, sizeof refuse - 1, MSG_NOSIGNAL);
            return;
        }
        int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(target_port));
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(upstream);
            return;
        }
        const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
        ::send(client, ok, sizeof ok - 1, MSG_NOSIGNAL);
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        char buffer[16384];
        while (!stopping) {
            if (::poll(fds, 2, 50) < 0) break;
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0 || ::send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                    closed = true;
            }
            if (closed) break;
        }
        ::close(upstream);
    }

    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> seen;
};

}  // namespace test_support
