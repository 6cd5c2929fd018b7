/*
 * Runs a helper that crashes on purpose and checks what the crash handler leaves behind: one dump
 * named from local time in the first folder that can be made, and one reporter start whose logged
 * argument is the given prefix with the dump path appended. The fixture makes the test a child
 * subreaper, runs the helper, reaps every orphaned descendant, then reads the log the reporter
 * writes to the path set in the environment. Other cases cover the fallback folder, no usable
 * folder, name clashes within one second, and UTC offsets across daylight saving changes.
 */
#include "platform/crash.h"

#include "platform/process.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <ctime>
#include <set>

using namespace std::chrono_literals;
using namespace test_support;

namespace {

// One crash run's outcome: the helper's exit status, or -1 if none was reported, and the
// reporter's log; crash() leaves dumps empty, so tests list the folder themselves.
struct crash_run {
    int status = -1;
    std::vector<std::string> dumps;  // full paths
    std::string reporter_log;
};

// Sorted full paths, so tests can index them; a missing folder gives an empty list because the
// error code overload reports the failure instead of throwing.
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

class CrashHandler : public ::testing::Test {
protected:
    temp_folder work;
    std::string log = work / "reporter.log";
    scoped_env stub_log{"VELTRA_STUB_LOG", log};

    // kind picks how the helper crashes, dump is the first dump folder and fallback the second;
    // tests pass an empty fallback where none should be used.
    crash_run crash(const std::string& kind, const std::string& dump, const std::string& fallback) {
        crash_run run;
        // The crashing helper starts the reporter as its own child; as the
        // helper's heir the test reaps it, so once every child has ended the
        // reporter has written all it ever will (or was never started).
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        auto status =
            platform::run_process(tests_path("platform_test_helper"),
                                  {"crash", kind, dump, fallback, bin_path("Veltra_Cloud_CrashReporter"),
                                   "https://report.example/up,Orlo_1.0.0.1,"},
                                  {.working_folder = {}, .quiet = true});
        // A death by signal is reported as 128 plus the signal number, which the tests compare
        // against; a failed start becomes -1.
        run.status = status.value_or(-1);
        while (::waitpid(-1, nullptr, 0) > 0) {
        }
        run.reporter_log = read_file(log);
        return run;
    }
};

}  // namespace

TEST(CrashDumpName, LocalTimeFields) {
    // Every field after the year is padded to two digits, as 2026, 1, 2, 3, 4, 5 gives
    // 2026_01_02_03_04_05.
    EXPECT_EQ(platform::crash_dump_file_name("Orlo_", 2026, 1, 2, 3, 4, 5), "Orlo_2026_01_02_03_04_05.dmp");
    EXPECT_EQ(platform::crash_dump_file_name("Orlo_", 1999, 12, 31, 23, 59, 59),
              "Orlo_1999_12_31_23_59_59.dmp");
}

TEST_F(CrashHandler, FaultWritesDumpAndStartsReporterWithOneArgument) {
    const std::string dump_folder = work / "prog/Dump";
    std::filesystem::create_directories(work / "prog");
    std::time_t before = std::time(nullptr);
    crash_run run = crash("segv", dump_folder, work / "fallback");
    std::time_t after = std::time(nullptr);
    EXPECT_EQ(run.status, 128 + SIGSEGV);

    auto dumps = files_in(dump_folder);
    ASSERT_EQ(dumps.size(), 1u);
    // Named after the local time of the crash.
    bool named_right = false;
    // The crash fell between before and after, so any second in that span whose local time yields
    // the dump's name counts as a match.
    for (std::time_t t = before; t <= after; ++t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        named_right |=
            dumps[0] == dump_folder + "/" +
                            platform::crash_dump_file_name("Orlo_", tm.tm_year + 1900, tm.tm_mon + 1,
                                                           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    EXPECT_TRUE(named_right) << dumps[0];

    std::string dump = read_file(dumps[0]);
    EXPECT_NE(dump.find("signal: 11 SIGSEGV"), std::string::npos);
    EXPECT_NE(dump.find("address 0x0000000000000010"), std::string::npos);
    EXPECT_NE(dump.find("registers:"), std::string::npos);
    EXPECT_NE(dump.find("backtrace:"), std::string::npos);
    EXPECT_NE(dump.find("platform_test_helper"), std::string::npos);  // in the maps at least
    EXPECT_NE(dump.find("maps:"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(work / "fallback"));

    // Exactly one argument: the prefix and the dump path, nothing added.
    EXPECT_EQ(run.reporter_log,
              "Veltra_Cloud_CrashReporter\thttps://report.example/up,Orlo_1.0.0.1," + dumps[0] + "\n");
}

TEST_F(CrashHandler, StackOverflowAndAbortAreCaught) {
    const std::string dump_folder = work / "Dump";
    crash_run run = crash("overflow", dump_folder, "");
    EXPECT_EQ(run.status, 128 + SIGSEGV);
    ASSERT_EQ(files_in(dump_folder).size(), 1u);
    EXPECT_NE(read_file(files_in(dump_folder)[0]).find("SIGSEGV"), std::string::npos);

    // Clearing the folder and log lets the abort's single dump and log be checked on their own.
    std::filesystem::remove_all(dump_folder);
    std::filesystem::remove(log);
    run = crash("abort", dump_folder, "");
    EXPECT_EQ(run.status, 128 + SIGABRT);
    ASSERT_EQ(files_in(dump_folder).size(), 1u);
    EXPECT_NE(read_file(files_in(dump_folder)[0]).find("SIGABRT"), std::string::npos);
}

// The handler needs a stack of the crashing thread's own to run on.
TEST_F(CrashHandler, StackOverflowOnAnotherThreadIsCaught) {
    const std::string dump_folder = work / "Dump";
    crash_run run = crash("thread-overflow", dump_folder, "");
    EXPECT_EQ(run.status, 128 + SIGSEGV);
    ASSERT_EQ(files_in(dump_folder).size(), 1u);
    EXPECT_NE(read_file(files_in(dump_folder)[0]).find("SIGSEGV"), std::string::npos);
    EXPECT_NE(run.reporter_log.find(files_in(dump_folder)[0]), std::string::npos);
}

// A dump is named in the local time in force when it is made, also after the
// clocks changed since the handler was installed.
TEST(CrashDumpName, FollowsDaylightSavingChangesAhead) {
    // Each zone with daylight saving must show exactly two offsets over the span, UTC just one.
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "UTC"}) {
        SCOPED_TRACE(zone);
        scoped_env tz("TZ", std::string(zone));
        platform::refresh_crash_time_zone();
        std::set<long> seen;
        const std::time_t now = std::time(nullptr);
        // Every 17 hours and 13 minutes for three years: each phase of the day comes up.
        for (std::time_t t = now; t < now + 3 * 366 * 86400; t += 17 * 3600 + 13 * 60) {
            std::tm local{};
            localtime_r(&t, &local);
            ASSERT_EQ(platform::crash_dump_utc_offset(t), local.tm_gmtoff) << t;
            seen.insert(local.tm_gmtoff);
        }
        EXPECT_EQ(seen.size(), std::string(zone) == "UTC" ? 1u : 2u);
    }
    // The scoped TZ is back to its earlier value here; tzset and the refresh make libc and the
    // crash code both follow it for later tests.
    tzset();
    platform::refresh_crash_time_zone();
}

TEST_F(CrashHandler, UnusableProgramFolderFallsBackToDataFolder) {
    // A folder below a plain file can never be made.
    write_text(work / "plainfile", "x");
    // The program folder would lie under a plain file, so the dump goes to the fallback, which is
    // made along with its missing parents.
    crash_run run = crash("segv", work / "plainfile/Dump", work / "data/Orlo/Dump");
    EXPECT_EQ(run.status, 128 + SIGSEGV);
    auto dumps = files_in(work / "data/Orlo/Dump");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(run.reporter_log,
              "Veltra_Cloud_CrashReporter\thttps://report.example/up,Orlo_1.0.0.1," + dumps[0] + "\n");
}

TEST_F(CrashHandler, NoFolderAtAllMeansNoDumpAndNoReporter) {
    write_text(work / "plainfile", "x");
    // Neither folder can be made, so no dump is written and the reporter is never started.
    crash_run run = crash("segv", work / "plainfile/Dump", work / "plainfile/Data");
    EXPECT_EQ(run.status, 128 + SIGSEGV);
    EXPECT_EQ(run.reporter_log, "");
}

TEST_F(CrashHandler, SecondCrashInTheSameSecondKeepsBothDumps) {
    // Earlier dumps occupy every name the crash could take.
    const std::string dump_folder = work / "Dump";
    std::filesystem::create_directories(dump_folder);
    std::time_t now = std::time(nullptr);
    // Names for every second from one before now to twenty after are taken, covering the crash's
    // own second, so its plain name is always occupied.
    for (std::time_t t = now - 1; t <= now + 20; ++t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        write_text(dump_folder + "/" +
                       platform::crash_dump_file_name("Orlo_", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                                      tm.tm_hour, tm.tm_min, tm.tm_sec),
                   "earlier dump");
    }
    crash_run run = crash("segv", dump_folder, "");
    EXPECT_EQ(run.status, 128 + SIGSEGV);
    std::vector<std::string> fresh;
    for (const auto& f : files_in(dump_folder)) {
        std::string text = read_file(f);
        if (text == "earlier dump") continue;
        fresh.push_back(f);
        EXPECT_NE(text.find("SIGSEGV"), std::string::npos);
    }
    ASSERT_EQ(fresh.size(), 1u);
    // The new dump gets its second's name with _1 before the extension.
    EXPECT_EQ(fresh[0].substr(fresh[0].size() - 6), "_1.dmp");
    EXPECT_EQ(run.reporter_log,
              "Veltra_Cloud_CrashReporter\thttps://report.example/up,Orlo_1.0.0.1," + fresh[0] + "\n");
}
