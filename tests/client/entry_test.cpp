// The entry's single-instance check: the first call wins the lock for the
// process; any later start (here: a second call) finds the client running.
#include "application.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

TEST(entry, the_first_start_holds_the_instance_and_a_later_one_finds_it_running) {
    char pattern[] = "/tmp/veltra_entry_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    setenv("XDG_RUNTIME_DIR", pattern, 1);
    EXPECT_FALSE(acquire_single_instance()) << "no other client: this one runs";
    EXPECT_TRUE(acquire_single_instance()) << "the instance is taken now";
    EXPECT_TRUE(std::filesystem::exists(std::string(pattern) + "/{37C2DF2D-1C97-4E87-AD68-11D868B8995E}.lock"));
    std::filesystem::remove_all(pattern);
}

}  // namespace
