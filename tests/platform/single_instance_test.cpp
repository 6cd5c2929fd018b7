/*
 * Tests the single-instance lock, where one holder per name keeps a lock file and a socket in the
 * runtime folder, and others use the socket to ask it to come to the front. A helper program from
 * the tests folder acts as the other process: "hold-lock" holds the lock until it is activated
 * once, and "try-lock" exits 0 or 1 by whether it got the lock. Each fixture test points
 * XDG_RUNTIME_DIR at a fresh temporary folder, so files from different runs never meet.
 */
#include "platform/single_instance.h"

#include "platform/process.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>

using namespace std::chrono_literals;
using namespace test_support;

namespace {

// Members are built in order, so the environment override already names the temporary folder
// before any test body runs, and is undone before that folder goes.
class SingleInstance : public ::testing::Test {
protected:
    temp_folder runtime;
    scoped_env env{"XDG_RUNTIME_DIR", runtime.path};
    const std::string name = "{37C2DF2D-1C97-4E87-AD68-11D868B8995E}";
};

}  // namespace

TEST_F(SingleInstance, LockAndActivationAcrossTwoProcesses) {
    const std::string status = runtime / "status";
    platform::process holder =
        platform::spawn_process(tests_path("platform_test_helper"), {"hold-lock", name, status});
    ASSERT_TRUE(holder.valid());
    // The helper writes "held" only after listen succeeded, so from here on the holder can answer
    // activations.
    ASSERT_TRUE(eventually([&] { return read_file(status) == "held"; }));
    EXPECT_TRUE(std::filesystem::exists(runtime / (name + ".lock")));

    platform::single_instance_lock second(name);
    EXPECT_FALSE(second.try_acquire());
    EXPECT_FALSE(second.held());
    // A lock that was not acquired cannot listen.
    EXPECT_FALSE(second.listen([] {}));

    // The holder ends after it was asked to come to the front.
    EXPECT_TRUE(platform::request_activation(name));
    // The helper returns 0 once its callback has run, so this exit code shows the activation
    // reached it.
    EXPECT_EQ(holder.wait(10s), 0);

    // Its lock died with it.
    ASSERT_TRUE(second.try_acquire());
    EXPECT_TRUE(second.held());
    std::atomic<int> activations{0};
    ASSERT_TRUE(second.listen([&] { ++activations; }));
    EXPECT_EQ(platform::run_process(tests_path("platform_test_helper"), {"try-lock", name}), 1);
    EXPECT_TRUE(platform::request_activation(name));
    EXPECT_TRUE(platform::request_activation(name));
    // The count is checked right after the calls return, so each request is expected to return
    // only once the holder's callback has run.
    EXPECT_EQ(activations.load(), 2);
}

TEST_F(SingleInstance, ReleasedOnDestructionAndNoActivationWithoutHolder) {
    EXPECT_FALSE(platform::request_activation(name));
    {
        platform::single_instance_lock first(name);
        ASSERT_TRUE(first.try_acquire());
        ASSERT_TRUE(first.listen([] {}));
        EXPECT_EQ(platform::run_process(tests_path("platform_test_helper"), {"try-lock", name}), 1);
    }
    // Destroying the lock removes its socket file, which is why a later activation request fails.
    EXPECT_FALSE(std::filesystem::exists(runtime / (name + ".sock")));
    EXPECT_FALSE(platform::request_activation(name));
    EXPECT_EQ(platform::run_process(tests_path("platform_test_helper"), {"try-lock", name}), 0);
}

TEST(SingleInstanceFolder, PrivateFolderWhenNoRuntimeFolder) {
    temp_folder tmp;
    scoped_env runtime("XDG_RUNTIME_DIR", std::nullopt);
    scoped_env tmpdir("TMPDIR", tmp.path);
    scoped_env sudo("SUDO_UID", std::nullopt);
    scoped_env pkexec("PKEXEC_UID", std::nullopt);
    std::string folder = platform::single_instance_folder();
    // On such systems the folder is not taken from TMPDIR, so the fallback cannot be checked.
    if (folder.rfind("/run/user/", 0) == 0) GTEST_SKIP() << "the system gives a runtime folder";
    // The fallback is TMPDIR plus a per-user folder name, with owner-only permissions (0700).
    EXPECT_EQ(folder, tmp.path + "/Veltra_Cloud-" + std::to_string(getuid()));
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);

    // The last holder leaves nothing behind in the shared temporary folder.
    {
        platform::single_instance_lock lock("x");
        ASSERT_TRUE(lock.try_acquire());
        ASSERT_TRUE(lock.listen([] {}));
        EXPECT_TRUE(std::filesystem::exists(folder + "/x.lock"));
    }
    // The lock's end removes the per-user folder itself, not just its files.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
    {
        platform::single_instance_lock again("x");
        EXPECT_TRUE(again.try_acquire()) << "the folder is made anew";
    }
    ASSERT_EQ(platform::single_instance_folder(), folder);

    // A folder of that name that others may write into is not used.
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    // An empty folder string means no usable folder, and acquiring then fails.
    EXPECT_EQ(platform::single_instance_folder(), "");
    platform::single_instance_lock lock("x");
    EXPECT_FALSE(lock.try_acquire());
}

TEST_F(SingleInstance, NamesThatAreNoFileNameAreRefused) {
    platform::single_instance_lock bad("../escape");
    EXPECT_FALSE(bad.try_acquire());
    EXPECT_FALSE(platform::request_activation("a/b"));
}

TEST_F(SingleInstance, APeerThatHangsUpBeforeTheAnswerLeavesTheHolderServing) {
    platform::single_instance_lock holder(name);
    ASSERT_TRUE(holder.try_acquire());
    std::promise<void> hung_up;
    std::shared_future<void> peer_gone = hung_up.get_future().share();
    std::atomic<int> activations{0};
    ASSERT_TRUE(holder.listen([&] {
        // The first activation blocks until the peer has closed, so the holder writes its answer
        // to a socket nobody reads.
        if (++activations == 1) peer_gone.wait();
    }));

    // Asks for activation and closes before the answer is written.
    int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socket_path = runtime / (name + ".sock");
    // The zeroed address keeps a terminating zero after the copied path only while the path is
    // shorter than sun_path.
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(peer, "activate\n", 9, MSG_NOSIGNAL), 9);
    ASSERT_TRUE(eventually([&] { return activations.load() == 1; }));
    ::close(peer);
    hung_up.set_value();

    // The answer to the vanished peer must not end this process.
    EXPECT_TRUE(platform::request_activation(name));
    // A second activation that gets through shows the holder kept listening.
    EXPECT_EQ(activations.load(), 2);
}
