// A temporary folder for a test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

struct temp_folder {
    temp_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "veltra_test_XXXXXX").string();
        // mkdtemp fills in the six X's in place and creates the folder; if it fails, path stays
        // empty and the destructor removes nothing.
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~temp_folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    // A copy would remove the same folder a second time.
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    // Gives a path under the folder, e.g. "a.txt" gives path + "/a.txt".
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

}  // namespace test_support
