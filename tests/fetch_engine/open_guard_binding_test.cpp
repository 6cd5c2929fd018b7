// The guards see every open and deletion of the engine library, whether the
// loader binds the library's imports at load or at their first call. Each
// binding runs in a child process of its own: the guards are set once per
// process, on the first engine library loaded.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fetch_engine/fetch_engine.h"
#include "temp_folder.h"

namespace {

constexpr int calls = 3;

int opens_seen = 0;
int unlinks_seen = 0;

int count_open(const char*, int, void*) {
    ++opens_seen;
    return 0;
}

int count_unlink(const char*, void*) {
    ++unlinks_seen;
    return 0;
}

// In the child: loads the stand-in, sets both hooks, opens and deletes files
// through it. The exit status holds what failed, or the calls each hook saw.
[[noreturn]] void run_child(const std::string& library, const std::string& folder) {
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) ::_exit(100);
    const auto open_file = reinterpret_cast<int (*)(const char*)>(::dlsym(handle, "stand_in_open"));
    const auto unlink_file = reinterpret_cast<int (*)(const char*)>(::dlsym(handle, "stand_in_unlink"));
    if (!open_file || !unlink_file) ::_exit(101);
    if (set_file_open_hook(count_open, nullptr) != 0 || set_file_unlink_hook(count_unlink, nullptr) != 0)
        ::_exit(102);
    for (int i = 0; i < calls; ++i) {
        const std::string path = folder + "/file" + std::to_string(i);
        const int fd = open_file(path.c_str());
        if (fd < 0) ::_exit(103);
        ::close(fd);
        if (unlink_file(path.c_str()) != 0 || ::access(path.c_str(), F_OK) == 0) ::_exit(104);
    }
    ::_exit(opens_seen * 10 + unlinks_seen);
}

}  // namespace

TEST(OpenGuardBinding, EveryOpenAndDeletionGoesThroughTheGuards) {
    struct binding {
        const char* name;
        const char* library;
    };
    const binding bindings[] = {
        {"bound at load", STAND_IN_BOUND_NOW},
        {"bound lazily", STAND_IN_BOUND_LAZILY},
    };
    for (const binding& b : bindings) {
        SCOPED_TRACE(b.name);
        test_support::temp_folder folder;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) run_child(b.library, folder.path);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        const int code = WEXITSTATUS(status);
        ASSERT_LT(code, 100) << "the child could not run: " << code;
        EXPECT_EQ(code / 10, calls) << "opens the hook saw";
        EXPECT_EQ(code % 10, calls) << "deletions the hook saw";
    }
}
