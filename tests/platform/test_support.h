// Temporary folders, environment overrides and file helpers for tests (a
// file's bytes are read with test_io.h's read_file()).
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "temp_folder.h"
#include "test_io.h"
#include "wait.h"

namespace test_support {

class scoped_env {
public:
    scoped_env(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~scoped_env() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Test programs sit in build/tests beside the running test, products in build/bin.
inline std::string tests_path(const std::string& name) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/" + name;
}

inline std::string bin_path(const std::string& name) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string() + "/bin/" +
           name;
}

}  // namespace test_support
