// A temporary folder for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

struct temp_folder {
    std::string path;
    temp_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "veltra_test_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and makes the folder; if it fails, path stays empty
        // and the destructor removes nothing.
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~temp_folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    // Joins with one slash and checks nothing about name.
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void write_file(const std::string& path, const std::string& content) {
    // Truncates any existing file first.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}
