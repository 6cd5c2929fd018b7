// Who a group holds, and how often finding out walks the whole user database.
#include "platform/users.h"

#include "directory_stand_in.h"
#include "temp_folder.h"
#include "user_walk_counter.h"
#include "wait.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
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
            s.files.resize(1);
            s.files[0].size = state;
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
// replaced, and an edit of nsswitch.conf, which says where they come from;
// not with the time between two download starts, which is no part of it.
TEST(GroupMembers, TheDatabasesStateChangesWithTheirFilesAndWhereTheyComeFrom) {
    test_support::temp_folder t;
    ASSERT_FALSE(t.path.empty());
    const std::string group = t / "group", nsswitch = t / "nsswitch.conf";
    std::ofstream(group) << "me:x:1000:\n";
    // Without nsswitch.conf users and groups come from files.
    const platform::database_state first = platform::read_database_state({group}, nsswitch);
    EXPECT_FALSE(first.directory);
    EXPECT_EQ(platform::read_database_state({group}, nsswitch), first);
    std::ofstream(group, std::ios::app) << "other:x:1001:me\n";
    const platform::database_state edited = platform::read_database_state({group}, nsswitch);
    EXPECT_NE(edited, first);
    std::ofstream(t / "new") << "me:x:1000:\nother:x:1001:me\n";
    ASSERT_EQ(std::rename((t / "new").c_str(), group.c_str()), 0);
    const platform::database_state replaced = platform::read_database_state({group}, nsswitch);
    EXPECT_NE(replaced, edited);
    std::ofstream(nsswitch) << "passwd: files\ngroup: files\n";
    const platform::database_state files_named = platform::read_database_state({group}, nsswitch);
    EXPECT_NE(files_named, replaced);
    EXPECT_FALSE(files_named.directory);
    std::ofstream(nsswitch) << "passwd: files\ngroup: files sss\n";
    const platform::database_state directory = platform::read_database_state({group}, nsswitch);
    EXPECT_NE(directory, files_named);
    EXPECT_TRUE(directory.directory);
    std::remove(group.c_str());
    EXPECT_NE(platform::read_database_state({group}, nsswitch), directory);
}

TEST(GroupMembers, TellsADirectoryServiceFromFilesByNsswitchConf) {
    struct row {
        const char* what;
        const char* text;
        bool directory;
    };
    const row rows[] = {
        {"files alone", "passwd: files\ngroup: files\nshadow: files\n", false},
        {"systemd's users beside files", "passwd:         files systemd\ngroup:          files systemd\n",
         true},
        {"SSSD for groups only", "passwd: files\ngroup: files sss\n", true},
        {"LDAP for users only", "passwd: files ldap\ngroup: files\n", true},
        {"NIS through the files' + entries", "passwd: compat\ngroup: compat\n", true},
        {"a source past an action", "group: files [NOTFOUND=return] winbind\n", true},
        {"actions, with blanks, beside files alone", "group: files [ NOTFOUND=continue SUCCESS=return ]\n",
         false},
        {"other databases from elsewhere", "passwd: files\ngroup: files\nhosts: files dns\nnetgroup: nis\n",
         false},
        {"sources commented out", "#group: files ldap\ngroup: files # sss\n", false},
        {"no line for them", "hosts: files dns\n", false},
        {"empty", "", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(platform::directory_service_in(r.text), r.directory);
    }
}

// Once the members a directory service keeps have lived their time, asking
// answers from them at once while a thread of the cache's reads them again;
// what it finds answers from then on. From files alone, time changes nothing.
TEST(GroupMembers, ReadsWhatADirectoryServiceKeepsAgainAwayFromTheCaller) {
    const std::vector<std::string> me{"me"}, me_and_bob{"me", "bob"};
    for (const bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "groups from a directory service too" : "groups from files alone");
        test_support::directory_stand_in service(me);
        auto now = clock_type::time_point{} + std::chrono::hours(1000);
        platform::group_members_cache cache([&](gid_t gid) { return service.read(gid); },
                                            [&] {
                                                platform::database_state s;
                                                s.directory = directory;
                                                return s;
                                            },
                                            [&] { return now; });
        EXPECT_EQ(cache.members(10), me);
        EXPECT_EQ(service.reads_on_test_thread(), 1);
        now += std::chrono::minutes(9);
        EXPECT_EQ(cache.members(10), me);
        now += platform::directory_lifetime - std::chrono::minutes(9);
        EXPECT_EQ(cache.members(10), me);
        ASSERT_EQ(service.reads_on_test_thread(), 1) << "the caller read the members again itself";
        if (!directory) {
            EXPECT_EQ(cache.refreshes(), 0u);
            EXPECT_EQ(cache.state().directory_changes, 0u);
            continue;
        }
        ASSERT_TRUE(test_support::eventually([&] { return service.reads_elsewhere() == 1; }));
        // Asked while the read waits: the same answer, and no second read.
        EXPECT_EQ(cache.members(10), me);
        EXPECT_EQ(cache.state().directory_changes, 0u);
        service.release(me_and_bob);
        ASSERT_TRUE(test_support::eventually([&] { return cache.refreshes() == 1; }));
        EXPECT_EQ(cache.members(10), me_and_bob);
        EXPECT_EQ(cache.state().directory_changes, 1u);
        EXPECT_EQ(service.reads_on_test_thread(), 1);
        EXPECT_EQ(service.reads_elsewhere(), 1);
    }
}

// The cache goes (as the client's does when it quits) while its thread waits
// in a re-read for a directory service that does not answer: the cache's end
// waits for no read. The thread keeps what the read reaches and, once the
// read returns, reads nothing more and lets go of it.
TEST(GroupMembers, GoesWithoutWaitingForAReadUnderWay) {
    const std::vector<std::string> me{"me"};
    // Shared with the read, which may outlive the cache.
    auto service = std::make_shared<test_support::directory_stand_in>(me);
    const std::weak_ptr<test_support::directory_stand_in> held_by_read = service;
    auto now = clock_type::time_point{} + std::chrono::hours(1000);
    auto cache =
        std::make_unique<platform::group_members_cache>([service](gid_t gid) { return service->read(gid); },
                                                        [] {
                                                            platform::database_state s;
                                                            s.directory = true;
                                                            return s;
                                                        },
                                                        [&now] { return now; });
    EXPECT_EQ(cache->members(10), me);
    EXPECT_EQ(cache->members(20), me);
    now += platform::directory_lifetime;
    EXPECT_EQ(cache->members(10), me);
    ASSERT_TRUE(test_support::eventually([&] { return service->reads_elsewhere() == 1; }));

    // Away from the test's thread, so that a destructor that waits for the
    // read fails the test instead of holding it up for good.
    std::atomic<bool> gone{false};
    std::thread quitting([&] {
        cache.reset();
        gone = true;
    });
    const bool gone_during_read = test_support::eventually([&] { return gone.load(); });
    // The read is still held: the cache went while it was under way.
    EXPECT_EQ(service->reads_elsewhere(), 1);
    service->release({"me", "bob"});
    quitting.join();
    ASSERT_TRUE(gone_during_read) << "the cache's end waited for the directory service's read";

    // The thread read the rest of nothing once the cache had gone, and let go of the read.
    EXPECT_EQ(service->reads_elsewhere(), 1);
    service.reset();
    EXPECT_TRUE(test_support::eventually([&] { return held_by_read.expired(); }));
}

// A cache whose thread waits for nothing to read ends its thread as it goes:
// what the read reaches may go right after.
TEST(GroupMembers, EndsAnIdleThreadAsItGoes) {
    auto service = std::make_shared<test_support::directory_stand_in>(std::vector<std::string>{"me"});
    const std::weak_ptr<test_support::directory_stand_in> held_by_read = service;
    {
        platform::group_members_cache cache([service](gid_t gid) { return service->read(gid); },
                                            [] {
                                                platform::database_state s;
                                                s.directory = true;
                                                return s;
                                            });
        EXPECT_EQ(cache.members(10), std::vector<std::string>{"me"});
    }
    service.reset();
    EXPECT_TRUE(held_by_read.expired()) << "the thread outlived the cache with nothing to read";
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

// A caller that may wait only so long (the download folder's check in a
// dialog) never reads on its own thread: the read goes to the cache's thread,
// a stalled one answers nothing within the limit, and what it finds once it
// returns is kept, read once however often it was asked for meanwhile.
TEST(GroupMembers, AnswersNothingWithinTheLimitWhileADirectoryServiceStalls) {
    const std::vector<std::string> me_and_bob{"me", "bob"};
    auto service = std::make_shared<test_support::directory_stand_in>(std::vector<std::string>{"me"});
    platform::group_members_cache cache([service](gid_t gid) { return service->read(gid); },
                                        [] {
                                            platform::database_state s;
                                            s.directory = true;
                                            return s;
                                        });
    for (int ask = 0; ask < 2; ++ask)
        EXPECT_EQ(cache.members_within(10, std::chrono::milliseconds(20)), std::nullopt) << "ask " << ask;
    EXPECT_EQ(service->reads_on_test_thread(), 0) << "the caller read the members itself";
    ASSERT_TRUE(test_support::eventually([&] { return service->reads_elsewhere() == 1; }));

    service->release(me_and_bob);
    EXPECT_EQ(cache.members_within(10, std::chrono::milliseconds(test_support::wait_limit_ms())), me_and_bob);
    EXPECT_EQ(cache.members(10), me_and_bob);
    EXPECT_EQ(service->reads_elsewhere(), 1);
    EXPECT_EQ(service->reads_on_test_thread(), 0);
}
