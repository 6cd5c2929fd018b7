// http_client::post round trips against a local HTTPS server.
//   runtime_http_bench serve <folder>        writes <folder>/ca.pem, prints the port,
//                                            serves until standard input closes
//   runtime_http_bench post <url> <ca> <n>   n posts, prints "<seconds> <failures>"
#include "../../tests/client/runtime/local_https.h"
#include "runtime/http_client.h"
#include "runtime/settings.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

int serve(const std::string& folder) {
    test_support::certificate cert = test_support::certificate::make("bench");
    if (!cert.write_pem(folder + "/ca.pem")) return 1;
    test_support::https_server server(cert);
    // Without it the reply waits for the client's delayed ACK, which would hide both clients' costs.
    server.server.set_tcp_nodelay(true);
    server.server.Post("/api", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("{\"code\":\"10200\",\"message\":\"success\",\"data\":{\"size\":" +
                            std::to_string(req.body.size()) + "}}",
                        "application/json");
    });
    if (!server.start()) return 1;
    std::cout << server.port << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

int post(const std::string& url, const std::string& ca, int count) {
    curl_global_init(CURL_GLOBAL_ALL);
    client_settings s;
    s.client_token = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    s.ca_file = ca;
    set_settings(s);
    int failures = 0;
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        http_client client;  // one per exchange, as the callers do
        std::string out;
        if (client.post(url, "app_id=1&page=1&limit=50&parent_id=0", out) != 0) ++failures;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("%.6f %d\n", seconds, failures);
    curl_global_cleanup();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 3) return serve(argv[2]);
    if (mode == "post" && argc == 5) return post(argv[2], argv[3], std::stoi(argv[4]));
    std::fprintf(stderr, "usage: %s serve <folder> | post <url> <ca> <n>\n", argv[0]);
    return 2;
}
