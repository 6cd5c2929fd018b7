// A small HTTPS block endpoint for the upload task's tests: stores the bytes
// it accepts, records each block's headers and can be told to fail.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

struct received_block {
    std::map<std::string, std::string> headers;  // the block's own header lines
    std::vector<std::string> header_names;       // in the order they came
    std::size_t body_length = 0;
};

// What the next block gets instead of being stored.
struct block_fault {
    int http_status = 200;
    std::string body;   // sent as is
    bool held = false;  // the answer waits until the server ends
};

class fake_block_server {
public:
    // Writes a self-signed certificate for 127.0.0.1 into folder.
    explicit fake_block_server(const std::string& folder);
    ~fake_block_server();

    std::string url(const std::string& path = "/upload") const;
    std::string ca_file() const { return cert_path_; }

    // The file the blocks build; already holds the bytes a resumed upload sent before.
    void expect_file(int64_t size, const std::string& already = "",
                     const std::string& finished_flag = "flag-1");
    void push_fault(const block_fault& fault);
    // The next block is answered with a redirect to location.
    void push_redirect(const std::string& location);

    std::vector<received_block> blocks() const;
    std::string stored() const;

private:
    std::string cert_path_;
    std::string key_path_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex lock_;
    std::vector<received_block> blocks_;
    std::deque<block_fault> faults_;
    std::deque<std::string> redirects_;
    std::string stored_;
    int64_t size_ = 0;
    std::string flag_;
    std::condition_variable ending_;
    bool stopping_ = false;
};
