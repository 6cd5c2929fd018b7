// MD5 digests of texts, whole files and sampled files, as 32 lower-case hex digits.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

inline constexpr const char* md5_of_nothing = "d41d8cd98f00b204e9800998ecf8427e";

bool md5_bytes(const void* data, std::size_t length, unsigned char out[16]);
// The digest of the text's bytes; the empty text for an empty input (not the digest of nothing).
std::string md5_string(std::string_view text);
// Whole file from the descriptor's current position, 4 MiB a read with a 100 ms
// pause after each, so hashing never saturates the disk. False for a bad
// descriptor, an empty file, a failed read or a file that shrank meanwhile.
// paced = false drops the pause (benchmarks).
bool md5_file(int fd, unsigned char out[16], bool paced = true);
// The pause after each 4 MiB piece, taken by the caller (an upload task waits
// on its stop signal instead of sleeping); false gives up and fails the digest.
using md5_pause = std::function<bool(std::chrono::milliseconds)>;
bool md5_file_with_pause(int fd, unsigned char out[16], const md5_pause& pause);
// 512 reads of 8192 bytes spread over the file, the last aligned to its end.
bool md5_file_sample(int fd, unsigned char out[16]);
// mode 0: md5_file, mode 1: md5_file_sample; empty on any failure.
std::string md5_file_handle_hex(int fd, int mode, bool paced = true);
// The whole file from its start, whatever the descriptor's position, with the
// caller's pause (none when empty) after each piece; md5_of_nothing for a file
// of 0 bytes, empty on any failure.
std::string md5_file_handle_whole(int fd, const md5_pause& pause);
// Empty when the path is not a regular file that can be opened for reading;
// md5_of_nothing for a file of 0 bytes.
std::string md5_file_path(const std::string& path, bool paced = true);
std::string md5_file_path_with_pause(const std::string& path, const md5_pause& pause);
std::string md5_file_path_sampled(const std::string& path);
std::string md5_file_path_in_memory(const std::string& path);
