// Who a group holds, and how often finding out walks the whole user database.
#include "platform/users.h"

#include "user_walk_counter.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace {

using clock_type = platform::group_members_cache::clock;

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

TEST(GroupMembers, KeepsEachGroupForItsLifetimeOnly) {
    clock_type::time_point now{};
    std::map<gid_t, int> reads;
    // Each read finds one member more, as if the group had just changed.
    platform::group_members_cache cache(
        [&](gid_t gid) { return std::vector<std::string>(static_cast<std::size_t>(++reads[gid]), "u"); },
        std::chrono::seconds(3), [&] { return now; });
    struct step {
        const char* what;
        clock_type::duration at;
        gid_t gid;
        std::size_t members;  // as the cache answers
        int reads_of_gid;     // after the step
    };
    const step steps[] = {
        {"first ask", std::chrono::seconds(0), 10, 1, 1},
        {"another group, read on its own", std::chrono::seconds(1), 20, 1, 1},
        {"asked again within the lifetime", std::chrono::milliseconds(2999), 10, 1, 1},
        {"asked once the lifetime is over: the change shows", std::chrono::seconds(3), 10, 2, 2},
        {"the other group's lifetime runs from its own read", std::chrono::milliseconds(3999), 20, 1, 1},
        {"and ends there", std::chrono::seconds(4), 20, 2, 2},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        now = clock_type::time_point{} + s.at;
        EXPECT_EQ(cache.members(s.gid).size(), s.members);
        EXPECT_EQ(reads[s.gid], s.reads_of_gid);
    }
}

TEST(GroupMembers, AnswersThreadsAskingAtOnce) {
    std::atomic<int> reads{0};
    platform::group_members_cache cache(
        [&](gid_t gid) {
            ++reads;
            return std::vector<std::string>{"member of " + std::to_string(gid)};
        },
        std::chrono::hours(1));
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
