// File descriptor owner and small file helpers shared by the platform sources.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>

namespace platform::detail {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Whole file as bytes; false when it cannot be opened or read.
bool read_file(const std::string& path, std::string& out);
// Writes through a temporary file in the same folder, fsync and rename, so a
// reader sees the old or the new content, never a torn one.
bool write_file_atomic(const std::string& path, const std::string& content, unsigned mode = 0644);
// mkdir -p; true when the folder exists afterwards.
bool make_folders(const std::string& path, unsigned mode = 0755);
bool is_directory(const std::string& path);
bool path_exists(const std::string& path);

}  // namespace platform::detail
