/*
 * Starts the built test child as a real process to check three live paths: the engine port search
 * against sockets the test holds, a crash that leaves a dump and starts the crash reporter, and
 * the start of the updater. Each child runs from a private copy of the program folder with stub
 * reporter and updater beside it. The stubs append their name and arguments to the file named by
 * an environment variable, and the tests read that file back.
 */
#include "runtime/crash_dump.h"
#include "runtime/system_helpers.h"

#include "../../platform/test_support.h"
#include "platform/process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace test_support;

namespace {

// A socket bound to a port, closed on scope exit.
struct held_port {
    // -1 means no socket; the destructor closes only a real descriptor.
    int fd = -1;
    ~held_port() {
        if (fd >= 0) close(fd);
    }
};

// Binds a loopback socket of the given type to port; a stream socket must also listen. A failed
// socket() leaves fd at -1, so bind fails and false is returned.
bool hold(held_port& h, int type, std::uint16_t port) {
    h.fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(h.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    return type != SOCK_STREAM || listen(h.fd, 1) == 0;
}

// A program folder of its own: the child beside copies of the stubs.
struct installed_client {
    // folder is built before child, which is derived from its path.
    temp_folder folder;
    std::string child = folder / "Veltra_Cloud";
    // The child is copied under the program's own file name, so it finds the reporter and updater
    // beside itself as an installed program would.
    installed_client() {
        std::filesystem::copy_file(tests_path("runtime_test_child"), child);
        std::filesystem::copy_file(bin_path("Veltra_Cloud_CrashReporter"),
                                   folder / "Veltra_Cloud_CrashReporter");
        std::filesystem::copy_file(bin_path("Veltra_Cloud_Updater"), folder / "Veltra_Cloud_Updater");
    }
};

}  // namespace

TEST(EnginePortLive, SkipsPortsHeldByTcpAndUdp) {
    // Take the first two free engine ports, one by TCP and one by UDP.
    std::uint16_t first = find_free_engine_port();
    // A zero port means none in the range was free.
    if (first == 0) GTEST_SKIP() << "every engine port is busy on this machine";
    held_port tcp, udp;
    ASSERT_TRUE(hold(tcp, SOCK_STREAM, first));
    std::uint16_t second = find_free_engine_port();
    ASSERT_NE(second, first);
    if (second == 0) GTEST_SKIP() << "no second engine port";
    ASSERT_TRUE(hold(udp, SOCK_DGRAM, second));
    // Both sockets stay bound until the test ends, so the third search must pass over a port held
    // by TCP and one held by UDP.
    std::uint16_t third = find_free_engine_port();
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    if (third != 0) {
        EXPECT_GE(third, engine_port_first);
        EXPECT_LE(third, engine_port_last);
    }
}

TEST(CrashReport, ClientCrashWritesDumpBesideProgramAndCallsReporter) {
    installed_client client;
    temp_folder work;
    write_text(work / "settings.json", R"({"crash_report_address": "https://crash.example/report"})");
    scoped_env settings("VELTRA_SETTINGS", work / "settings.json");
    const std::string log = work / "reporter.log";
    scoped_env stub_log("VELTRA_STUB_LOG", log);

    // Without a "debug" file the address comes from the settings.
    auto status =
        platform::run_process(client.child, {"crash"}, {.working_folder = work.path, .quiet = true});
    // The child dies of SIGSEGV, which run_process reports as 128 plus the signal number.
    EXPECT_EQ(status, 128 + SIGSEGV);
    // The reporter may write after the child has ended, so the log is polled.
    ASSERT_TRUE(eventually([&] { return !read_file(log).empty(); }));
    std::vector<std::string> dumps;
    for (const auto& e : std::filesystem::directory_iterator(client.folder / "Dump"))
        dumps.push_back(e.path());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].substr(dumps[0].rfind('/') + 1, 5), "Orlo_");
    // The reporter gets one argument: the address, a name carrying the version and the dump's full
    // path, joined by commas.
    EXPECT_EQ(read_file(log),
              "Veltra_Cloud_CrashReporter\thttps://crash.example/report,Orlo_1.0.0.1," + dumps[0] + "\n");

    // A "debug" file in the working folder replaces it with its first line.
    std::filesystem::remove_all(client.folder / "Dump");
    std::filesystem::remove(log);
    write_text(work / "debug", "https://debug.example/r\nsecond line\n");
    status = platform::run_process(client.child, {"crash"}, {.working_folder = work.path, .quiet = true});
    EXPECT_EQ(status, 128 + SIGSEGV);
    ASSERT_TRUE(eventually([&] { return !read_file(log).empty(); }));
    // rfind with position 0 tests for a prefix, since the dump's own name is not known beforehand.
    EXPECT_EQ(read_file(log).rfind("Veltra_Cloud_CrashReporter\thttps://debug.example/r,Orlo_1.0.0.1," +
                                       client.folder / "Dump/Orlo_",
                                   0),
              0u)
        << read_file(log);
}

TEST(Updater, StartedFromTheProgramFolderWithItsParameter) {
    installed_client client;
    temp_folder work;
    const std::string log = work / "updater.log";
    scoped_env stub_log("VELTRA_STUB_LOG", log);
    scoped_env path("PATH", "/usr/bin:/bin");  // no pkexec prompt in tests
    // Exit 0 once the updater is started with its one parameter.
    EXPECT_EQ(platform::run_process(client.child, {"updater"}), 0);
    EXPECT_EQ(read_file(log), "Veltra_Cloud_Updater\t-mannual_check_version=true\n");

    // Without an updater beside the program nothing starts.
    std::filesystem::remove(client.folder / "Veltra_Cloud_Updater");
    // Exit 5 when no updater lies beside the program.
    EXPECT_EQ(platform::run_process(client.child, {"updater"}), 5);
}
