// A whole run as a user would do it: build a package with scripts/package.sh,
// install it through the installer's window as an ordinary user into a
// temporary machine, see the client come up with its login window, then
// uninstall through the uninstaller's window and watch the folder go.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "client_harness.h"
#include "local_service/local_service.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "setup/file_helpers.h"
#include "setup_test_support.h"

using namespace setup_test;

namespace {

constexpr uid_t kUser = 65534;  // the machine's unprivileged user stands in for the desktop user

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

// Starts a program as `uid` (root stays root) with exactly this environment
// and the file mode mask, its standard output into `out`.
pid_t start_program(const std::string& program, const std::map<std::string, std::string>& env,
                    const std::string& out, uid_t uid, mode_t mask = 022) {
    std::vector<std::string> texts;
    for (const auto& [k, v] : env) texts.push_back(k + "=" + v);
    // A sanitizer build's programs keep the suite's sanitizer options.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "G_SLICE"})
        if (const char* value = std::getenv(name); value && !env.count(name))
            texts.push_back(std::string(name) + "=" + value);
    std::vector<char*> envp;
    for (auto& t : texts) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || ::dup2(fd, 1) < 0) _exit(125);
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
            _exit(126);
        ::umask(mask);
        ::execve(path.c_str(), argv, envp.data());
        _exit(127);
    }
    return pid;
}

// Starts a program as the test user.
pid_t start_as_user(const std::string& program, const std::map<std::string, std::string>& env,
                    const std::string& out) {
    return start_program(program, env, out, kUser);
}

int wait_exit(pid_t pid) {
    int status = -1;
    test_support::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    return status;
}

// Programs of the run that are still there when a check fails are ended,
// and the clients installed below its own folder: other tests run beside it.
struct started_programs {
    std::string below;
    std::vector<pid_t> pids;
    ~started_programs() {
        for (pid_t pid : pids) {
            if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, WNOHANG);
        }
        for (const auto& p : platform::find_processes_by_name("Veltra_Cloud"))
            if (p.exe_path.rfind(below + "/", 0) == 0) ::kill(p.pid, SIGKILL);
    }
};

uid_t owner_of_process(pid_t pid) {
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

}  // namespace

TEST(setup_e2e, package_install_start_and_uninstall_as_a_user) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    temp_dir root;
    ::chmod(root.path.c_str(), 0755);
    const std::string home = root.path + "/home";
    const std::string data_home = home + "/.local/share";
    const std::string runtime = root.path + "/run";
    for (const std::string& d : {home, home + "/Desktop", home + "/.local", data_home, data_home + "/apps",
                                 home + "/.config", runtime, root.path + "/platform", root.path + "/service"})
        ::mkdir(d.c_str(), 0700);

    local_service::service svc;
    local_service::service_options options;
    options.data_dir = root.path + "/service";
    options.settings_out = root.path + "/service/settings.json";
    ASSERT_TRUE(svc.start(options));

    // The package, built from the tree's build as a release would be.
    const std::string bin = env_or("VELTRA_BIN_DIR", ".");
    const std::string source = env_or("VELTRA_SOURCE_DIR", ".");
    const auto status =
        platform::run_process("/bin/bash",
                              {source + "/scripts/package.sh", "--no-build", "--build-dir", bin + "/..",
                               "--out", root.path + "/pkg", "--settings", options.settings_out},
                              {.working_folder = {}, .quiet = true, .stdout_fd = -1});
    ASSERT_EQ(status.value_or(-1), 0);
    const std::string package = root.path + "/pkg/Veltra_Cloudsetup";
    ASSERT_TRUE(exists(package));

    // The user's own files already lie in the folder the install will take.
    const std::string folder = data_home + "/apps/Veltra_Cloud";
    ::mkdir(folder.c_str(), 0700);
    ::mkdir((folder + "/photos").c_str(), 0700);
    write_file(folder + "/notes.txt", "mine");
    write_file(folder + "/photos/a.jpg", "jpeg");

    // Everything of the machine belongs to the user from here on.
    ASSERT_EQ(platform::run_process("chown", {"-R", "65534:65534", root.path}).value_or(-1), 0);
    ::chmod(root.path.c_str(), 0755);
    const std::map<std::string, std::string> env{
        {"PATH", "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"HOME", home},
        {"XDG_DATA_HOME", data_home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_RUNTIME_DIR", runtime},
        {"VELTRA_PLATFORM_ROOT", root.path + "/platform"},
    };

    // Install: accept (the box toggles the button), choose the folder, install.
    auto setup_env = env;
    setup_env["VELTRA_AUTOMATION"] = root.path + "/setup.sock";
    setup_env["VELTRA_AUTOMATION_CLIENT"] = root.path + "/client.sock";
    started_programs started{root.path, {}};
    const pid_t setup = start_as_user(package, setup_env, root.path + "/setup.out");
    started.pids.push_back(setup);
    client_e2e::automation ui;
    ASSERT_TRUE(ui.connect(root.path + "/setup.sock"));
    const int wnd = ui.find_window("SETUP_WND");
    ASSERT_GT(wnd, 0);
    EXPECT_EQ(ui.text(wnd, "EditFilePath"), data_home + "/Veltra_Cloud");  // a user's own folder
    ASSERT_TRUE(ui.click(wnd, "CkAllowPro"));
    EXPECT_FALSE(ui.control(wnd, "BtnOnekeySetup")["enabled"].asBool());
    ASSERT_TRUE(ui.click(wnd, "CkAllowPro"));
    ASSERT_TRUE(ui.click(wnd, "BtnBrowser"));
    const int pick = ui.find_window("FOLDER_PICK_WND");
    ASSERT_GT(pick, 0);
    ASSERT_TRUE(ui.type(pick, "EditFolder", "apps"));  // after the suggested parent folder
    ASSERT_TRUE(ui.click(pick, "BtnOK"));
    ASSERT_TRUE(ui.wait(wnd, "EditFilePath", "text", folder));
    ASSERT_TRUE(ui.click(wnd, "BtnOnekeySetup"));
    // The folder holds files of something else: the installer asks first.
    const int ask = ui.find_window("Msg_Wnd");
    ASSERT_GT(ask, 0);
    ASSERT_TRUE(ui.click(ask, "BtnYES"));
    // The installer ends with its window; its socket may go before it answers.
    ui.window_gone(wnd);
    const int setup_status = wait_exit(setup);
    ASSERT_TRUE(WIFEXITED(setup_status) && WEXITSTATUS(setup_status) == 0) << setup_status;

    // The files, the record and the shortcuts.
    for (const char* file : {"Veltra_Cloud", "Veltra_Cloud_UnLoad", "Veltra_Cloud_Updater",
                             "Veltra_Cloud_CrashReporter", "libfetch_engine.so", "libveltra_browser_host.so",
                             "settings.json", "Skins/LoginWnd.xml", ".Veltra_Cloud.install"})
        EXPECT_TRUE(exists(folder + "/" + file)) << file;
    struct stat st {};
    ::stat((folder + "/Veltra_Cloud").c_str(), &st);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ::setenv("VELTRA_PLATFORM_ROOT", (root.path + "/platform").c_str(), 1);
    const auto hive = platform::registry_hive::current_user;  // a per-user install
    EXPECT_EQ(platform::registry_read_value(hive, "SOFTWARE\\Veltra_Cloud", "imagepath").value_or(""),
              folder + "/Veltra_Cloud:Veltra_Cloud_UnLoad");
    EXPECT_EQ(platform::registry_read_value(hive, "SOFTWARE\\Veltra_Cloud", "channel").value_or(""), "pc");
    const std::string menu = data_home + "/applications/Orlo云盘";
    EXPECT_NE(read_file(home + "/Desktop/Orlo云盘.desktop").find("Exec=\"" + folder + "/Veltra_Cloud\""),
              std::string::npos);
    EXPECT_EQ(tree(menu), (std::vector<std::string>{"Orlo云盘.desktop", "卸载.desktop"}));

    // The client runs as the user and shows its login window.
    client_e2e::automation client;
    ASSERT_TRUE(client.connect(root.path + "/client.sock"));
    EXPECT_GT(client.find_window("CloudClientLoginWnd"), 0);
    // Other runs on the machine may have clients of their own.
    const auto ours = [&] {
        std::vector<platform::process_entry> found;
        for (const auto& p : platform::find_processes_by_name("Veltra_Cloud"))
            if (p.exe_path == folder + "/Veltra_Cloud") found.push_back(p);
        return found;
    };
    auto running = ours();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(owner_of_process(running[0].pid), kUser);
    ASSERT_TRUE(exists(data_home + "/Orlo"));  // the client made its data folder

    // Uninstall through the installed uninstaller; it ends the running client.
    auto un_env = env;
    un_env["VELTRA_AUTOMATION"] = root.path + "/un.sock";
    const pid_t un = start_as_user(folder + "/Veltra_Cloud_UnLoad", un_env, root.path + "/un.out");
    started.pids.push_back(un);
    client_e2e::automation uui;
    ASSERT_TRUE(uui.connect(root.path + "/un.sock"));
    const int uw = uui.find_window("UNSETUP_WND");
    ASSERT_GT(uw, 0);
    ASSERT_TRUE(uui.click(uw, "BtnYES"));
    ASSERT_TRUE(uui.wait(uw, "Page3", "visible", true));
    EXPECT_EQ(uui.control(uw, "ProgressBar")["value"].asInt(), 100);
    EXPECT_TRUE(uui.control(uw, "TextFolderKept")["visible"].asBool());
    ASSERT_TRUE(uui.click(uw, "BtnOk1"));
    EXPECT_EQ(WEXITSTATUS(wait_exit(un)), 0);

    EXPECT_TRUE(ours().empty());
    EXPECT_FALSE(exists(folder + "/Veltra_Cloud"));
    EXPECT_FALSE(exists(folder + "/Skins"));
    EXPECT_FALSE(exists(home + "/Desktop/Orlo云盘.desktop"));
    EXPECT_FALSE(exists(menu));
    EXPECT_FALSE(exists(data_home + "/Orlo"));
    // Only the install's place goes; the key keeps the channel the client reads.
    EXPECT_FALSE(platform::registry_read_value(hive, "SOFTWARE\\Veltra_Cloud", "imagepath"));
    EXPECT_EQ(platform::registry_read_value(hive, "SOFTWARE\\Veltra_Cloud", "channel").value_or(""), "pc");
    // The programs' diagnostics went to their logs, none to the terminal.
    EXPECT_EQ(read_file(root.path + "/setup.out"), "");
    EXPECT_EQ(read_file(root.path + "/un.out"), "");
    EXPECT_NE(read_file(home + "/.local/state/Veltra_Cloud/Veltra_Cloud_UnLoad.log").find("bInstalled"),
              std::string::npos);
    EXPECT_TRUE(exists(data_home + "/apps"));  // the chosen parent folder stays
    // The rest of the product, uninstaller included, goes after the delay; the
    // user's files and so the folder stay.
    EXPECT_TRUE(test_support::eventually([&] { return !exists(folder + "/" + kProductMarkerFile); }));
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"notes.txt", "photos/", "photos/a.jpg"}));
    EXPECT_EQ(read_file(folder + "/photos/a.jpg"), "jpeg");
    ::unsetenv("VELTRA_PLATFORM_ROOT");
    svc.stop();
}

// Root installs for every user: whatever modes the package was built from (the
// local service writes its settings file for its owner only) and whatever
// root's umask, another user's client reads the settings beside it and signs in.
TEST(setup_e2e, a_root_install_lets_another_user_sign_in) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to install for every user";
    temp_dir root;
    ::chmod(root.path.c_str(), 0755);
    const std::string admin = root.path + "/admin";  // root's own home
    for (const std::string& d :
         {admin, admin + "/Desktop", admin + "/.local", admin + "/.local/share", admin + "/.config",
          root.path + "/run", root.path + "/platform", root.path + "/service", root.path + "/opt"})
        ::mkdir(d.c_str(), 0700);
    ::chmod((root.path + "/platform").c_str(), 0755);
    ::chmod((root.path + "/opt").c_str(), 0755);  // stands in for /opt

    local_service::service svc;
    local_service::service_options options;
    options.data_dir = root.path + "/service";
    options.settings_out = root.path + "/service/settings.json";
    ASSERT_TRUE(svc.start(options));
    // The service's certificate stands in for one the machine trusts: every user reads it.
    ::chmod(options.data_dir.c_str(), 0755);
    ::chmod(svc.ca_file().c_str(), 0644);
    struct stat st {};
    ASSERT_EQ(::stat(options.settings_out.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0777, 0600u);  // the package is built from a file for root only

    const std::string bin = env_or("VELTRA_BIN_DIR", ".");
    const std::string source = env_or("VELTRA_SOURCE_DIR", ".");
    const auto status =
        platform::run_process("/bin/bash",
                              {source + "/scripts/package.sh", "--no-build", "--build-dir", bin + "/..",
                               "--out", root.path + "/pkg", "--settings", options.settings_out},
                              {.working_folder = {}, .quiet = true, .stdout_fd = -1});
    ASSERT_EQ(status.value_or(-1), 0);

    // Root's umask as most machines have it, and one that keeps everything to root.
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        const std::string tag = mask == 022 ? "022" : "077";
        SCOPED_TRACE("umask " + tag);
        // The user who signs in, with a home of their own.
        const uid_t user = kOtherUser;
        const std::string home = root.path + "/user" + tag;
        for (const std::string& d : {home, home + "/.local", home + "/.local/share",
                                     home + "/.local/share/Orlo", home + "/.local/share/Orlo/10001",
                                     home + "/.config", home + "/run", root.path + "/platform/HKCU"})
            ::mkdir(d.c_str(), 0700);
        ASSERT_TRUE(chown_tree(home, user, user));
        ASSERT_TRUE(chown_tree(root.path + "/platform/HKCU", user, user));
        const std::string where = root.path + "/opt/" + tag;
        ::mkdir(where.c_str(), 0755);
        const std::string folder = where + "/Veltra_Cloud";
        const std::map<std::string, std::string> admin_env{
            {"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"},
            {"HOME", admin},
            {"XDG_DATA_HOME", admin + "/.local/share"},
            {"XDG_CONFIG_HOME", admin + "/.config"},
            {"XDG_RUNTIME_DIR", root.path + "/run"},
            {"VELTRA_PLATFORM_ROOT", root.path + "/platform"},
            {"VELTRA_AUTOMATION", root.path + "/setup.sock"},
        };
        started_programs started{root.path, {}};
        const pid_t setup =
            start_program(root.path + "/pkg/Veltra_Cloudsetup", admin_env, root.path + "/setup.out", 0, mask);
        started.pids.push_back(setup);
        client_e2e::automation ui;
        ASSERT_TRUE(ui.connect(root.path + "/setup.sock"));
        const int wnd = ui.find_window("SETUP_WND");
        ASSERT_GT(wnd, 0);
        ASSERT_TRUE(ui.click(wnd, "BtnBrowser"));
        const int pick = ui.find_window("FOLDER_PICK_WND");
        ASSERT_GT(pick, 0);
        Json::Value select_all;
        select_all["cmd"] = "key";
        select_all["window"] = pick;
        select_all["name"] = "EditFolder";
        select_all["key"] = "a";
        select_all["modifiers"].append("ctrl");
        ASSERT_TRUE(ui.call(select_all)["ok"].asBool());
        ASSERT_TRUE(ui.type(pick, "EditFolder", where));
        ASSERT_TRUE(ui.click(pick, "BtnOK"));
        ASSERT_TRUE(ui.wait(wnd, "EditFilePath", "text", folder));
        ASSERT_TRUE(ui.click(wnd, "BtnOnekeySetup"));
        ui.window_gone(wnd);
        const int setup_status = wait_exit(setup);
        ASSERT_TRUE(WIFEXITED(setup_status) && WEXITSTATUS(setup_status) == 0) << setup_status;

        // Every file readable by every user, the programs and folders runnable and searchable.
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        for (const std::string& path : tree(folder)) {
            ASSERT_EQ(::lstat((folder + "/" + path).c_str(), &st), 0) << path;
            const unsigned mode = st.st_mode & 07777;
            if (path.back() == '/' || path == "Veltra_Cloud" || path == "Veltra_Cloud_UnLoad")
                EXPECT_EQ(mode, 0755u) << path;
            else
                EXPECT_TRUE(mode == 0644u || mode == 0755u) << path << " " << std::oct << mode;
        }
        ASSERT_EQ(::stat((folder + "/settings.json").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);

        // The user starts the installed client, as from the menu, and signs in.
        const std::map<std::string, std::string> user_env{
            {"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"},
            {"HOME", home},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_RUNTIME_DIR", home + "/run"},
            {"VELTRA_PLATFORM_ROOT", root.path + "/platform"},
            {"VELTRA_AUTOMATION", home + "/client.sock"},
        };
        const pid_t client_pid =
            start_program(folder + "/Veltra_Cloud", user_env, home + "/client.out", user);
        started.pids.push_back(client_pid);
        client_e2e::automation client;
        ASSERT_TRUE(client.connect(home + "/client.sock"));
        const int login = client.find_window("CloudClientLoginWnd");
        ASSERT_GT(login, 0);
        EXPECT_EQ(owner_of_process(client_pid), user);
        ASSERT_TRUE(client.type(login, "editUsername", "demo"));
        ASSERT_TRUE(client.type(login, "editPassword", "demo1234"));
        ASSERT_TRUE(client.click(login, "btnLogin"));
        EXPECT_GT(client.find_window("CloudClientMainFrame"), 0)
            << "the login window says: " << client.text(login, "textErrorTip");
        ::kill(client_pid, SIGTERM);
        wait_exit(client_pid);
    }
    svc.stop();
}
