// A small HTTPS file server for engine tests: a self-signed certificate for
// 127.0.0.1 written to a CA file, files held in memory, range requests, an
// optional status per path and an optional pace to keep a download running.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class test_https_server {
public:
    // Listens on a free port of 127.0.0.1 and writes its certificate to ca_file.
    explicit test_https_server(const std::string& ca_file);
    ~test_https_server();
    test_https_server(const test_https_server&) = delete;
    test_https_server& operator=(const test_https_server&) = delete;

    bool ok() const { return listen_fd_ >= 0; }
    int port() const { return port_; }
    std::string url(const std::string& path) const;

    void put_file(const std::string& path, std::string content);
    // Serves a file of the disk, read as requested (large files).
    void put_disk_file(const std::string& path, const std::string& disk_path);
    // Serves size bytes made up as they are sent (generated_bytes): as large a
    // file as wanted, held neither in memory nor on the disk.
    void put_generated_file(const std::string& path, uint64_t size);
    // The bytes of a generated file from offset on.
    static void generated_bytes(uint64_t offset, char* out, std::size_t count);
    // Every request for path answers this status with an empty body (0 clears it).
    void set_status(const std::string& path, int status);
    // Every request for path answers "302 Found" with this Location.
    void set_redirect(const std::string& path, const std::string& location);
    // Bytes per second of every body sent from now on (0: no pace).
    void set_pace(uint64_t bytes_per_second);
    // Requests seen for path so far.
    int request_count(const std::string& path);
    // The first byte asked for by each range request for path so far.
    std::vector<uint64_t> range_starts(const std::string& path);

private:
    void accept_loop();
    void serve(int fd);

    int listen_fd_ = -1;
    int port_ = 0;
    std::shared_ptr<void> ssl_ctx_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> pace_{0};
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<const std::string>> files_;
    std::map<std::string, std::string> disk_files_;
    std::map<std::string, uint64_t> generated_files_;
    std::map<std::string, int> statuses_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::vector<uint64_t>> ranges_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};
