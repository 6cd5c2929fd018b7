// Temporary folders, file trees and hand-made archives for the setup tests.
#pragma once

#include "test_io.h"

#include <map>
#include <string>
#include <vector>

namespace setup_test {

struct temp_dir {
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string path;
};

void write_file(const std::string& path, const std::string& bytes, unsigned mode = 0644);
using test_support::read_file;
bool exists(const std::string& path);
// Every path below root (relative, folders ending in "/"), sorted.
std::vector<std::string> tree(const std::string& root);

struct zip_entry {
    std::string name;
    std::string bytes;
    unsigned unix_mode = 0100644;  // S_IFLNK | 0777 makes a link entry
};
// An archive made with minizip directly, entries exactly as given.
std::string make_zip(const std::vector<zip_entry>& entries);

}  // namespace setup_test
