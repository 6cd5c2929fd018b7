// Who a group holds, and how often finding out walks the whole user database.
#include "platform/users.h"

#include "temp_folder.h"
#include "user_walk_counter.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

}  // namespace

TEST(GroupMembers, WalksTheUsersOnceForAGroupAskedAgainSoon) {
    const passwd* pw = ::getpwuid(::geteuid());
    if (!pw) GTEST_SKIP() << "the user has no entry in the user database";
    const std::string name = pw->pw_name;
    const gid_t own_group = pw->pw_gid;
    const int before = user_database_walks();
    const auto first = platform::group_members(own_group);
    const auto second = platform::group_members(own_group);
    EXPECT_EQ(user_database_walks() - before, 1);
    EXPECT_NE(std::find(first.begin(), first.end(), name), first.end());
    EXPECT_EQ(first, second);
    // The walk that fills the cache is the uncached one's.
    EXPECT_EQ(platform::read_group_members(own_group), first);
    EXPECT_EQ(user_database_walks() - before, 2);
}

TEST(GroupMembers, KeepsEachGroupWhileTheDatabasesStayInOneState) {
    int state = 0;
    std::map<gid_t, int> reads;
    // Each read finds one member more, as if the group had just changed.
    platform::group_members_cache cache(
        [&](gid_t gid) { return std::vector<std::string>(static_cast<std::size_t>(++reads[gid]), "u"); },
        [&] {
            platform::database_state s;
            s.span = state;
            return s;
        });
    struct step {
        const char* what;
        int state;
        gid_t gid;
        std::size_t members;  // as the cache answers
        int reads_of_gid;     // after the step
    };
    const step steps[] = {
        {"first ask", 0, 10, 1, 1},
        {"another group, read on its own", 0, 20, 1, 1},
        {"asked again in the same state", 0, 10, 1, 1},
        {"asked once the databases changed: the change shows", 1, 10, 2, 2},
        {"the other group is read again too", 1, 20, 2, 2},
        {"and kept in the new state", 1, 20, 2, 2},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        state = s.state;
        EXPECT_EQ(cache.members(s.gid).size(), s.members);
        EXPECT_EQ(reads[s.gid], s.reads_of_gid);
    }
}

// The state of the databases changes with an edit of their files, a file
// replaced, and the span of time a directory service's answers are kept for;
// not with the seconds between two download starts.
TEST(GroupMembers, TheDatabasesStateChangesWithTheirFilesAndTheDirectoriesLifetime) {
    test_support::temp_folder t;
    ASSERT_FALSE(t.path.empty());
    const std::string group = t / "group";
    std::ofstream(group) << "me:x:1000:\n";
    const auto start = clock_type::time_point{} + std::chrono::hours(1000);
    const platform::database_state first = platform::read_database_state({group}, start);
    EXPECT_EQ(platform::read_database_state({group}, start + std::chrono::seconds(4)), first);
    EXPECT_EQ(platform::read_database_state({group}, start + std::chrono::minutes(9)), first);
    EXPECT_NE(platform::read_database_state({group}, start + platform::directory_lifetime), first);
    std::ofstream(group, std::ios::app) << "other:x:1001:me\n";
    const platform::database_state edited = platform::read_database_state({group}, start);
    EXPECT_NE(edited, first);
    std::ofstream(t / "new") << "me:x:1000:\nother:x:1001:me\n";
    ASSERT_EQ(std::rename((t / "new").c_str(), group.c_str()), 0);
    EXPECT_NE(platform::read_database_state({group}, start), edited);
    std::remove(group.c_str());
    EXPECT_NE(platform::read_database_state({group}, start), edited);
}

TEST(GroupMembers, AnswersThreadsAskingAtOnce) {
    std::atomic<int> reads{0};
    platform::group_members_cache cache(
        [&](gid_t gid) {
            ++reads;
            return std::vector<std::string>{"member of " + std::to_string(gid)};
        },
        [] { return platform::database_state{}; });
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const gid_t gid = static_cast<gid_t>(i % 8);
                if (cache.members(gid) != std::vector<std::string>{"member of " + std::to_string(gid)})
                    ++wrong;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Threads that miss together may each read a group once; none reads it again.
    EXPECT_LE(reads.load(), 8 * 4);
}
