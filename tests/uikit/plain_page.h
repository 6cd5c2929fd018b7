// A plain-http server on a free loopback port that serves one small page at
// every path and counts the requests it gets: a foreign page a sign-in must
// never reach.
#pragma once

#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class plain_page {
public:
    plain_page() {
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            res.set_content("<html><body>foreign page</body></html>", "text/html");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Bound and listening already: requests wait in the backlog until the loop runs.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~plain_page() {
        server_.stop();
        thread_.join();
    }
    plain_page(const plain_page&) = delete;
    plain_page& operator=(const plain_page&) = delete;

    // "http://127.0.0.1:PORT"
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Where a hostile sign-in page of the service on `port` sends its token, each
// outside an allow-list of the service's own origin: this plain-http page, the
// service's host over plain http, and another name of the same server.
inline std::vector<std::string> outside_sign_in_targets(const plain_page& foreign, int port) {
    const std::string p = std::to_string(port);
    return {foreign.base_url() + "/loginServer/thirdLogin",
            "http://127.0.0.1:" + p + "/loginServer/thirdLogin",
            "https://localhost:" + p + "/loginServer/thirdLogin"};
}
