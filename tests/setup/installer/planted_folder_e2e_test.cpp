// Installs and uninstalls through the real programs into folders where
// someone planted links, manifests, markers and files of their own: nothing
// outside the folder is written or deleted through a link, and nothing of
// theirs is taken for the product's. The programs run as whoever runs the
// suite, root or a user.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "client_harness.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "setup/file_helpers.h"
#include "setup_test_support.h"
#include "test_acl.h"
#include "test_users.h"

using namespace setup_test;

namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string link_target(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// The package: a client that ends at once, this tree's uninstaller, the
// settings and a skin file, built by this tree's package builder.
struct package {
    temp_dir dir;
    std::string path;
    package() {
        const std::string bin = env_or("VELTRA_BIN_DIR", ".");
        const std::string product = dir.path + "/product";
        ::mkdir(product.c_str(), 0755);
        ::mkdir((product + "/Skins").c_str(), 0755);
        write_file(product + "/Veltra_Cloud", "#!/bin/sh\nexit 0\n", 0755);
        write_file(product + "/Veltra_Cloud_UnLoad", read_file(bin + "/Veltra_Cloud_UnLoad"), 0755);
        write_file(product + "/settings.json", "{\"api_host\":\"127.0.0.1:1\"}");
        write_file(product + "/Skins/LoginWnd.xml", "<Window/>");
        write_file(dir.path + "/VeltraSetup", read_file(bin + "/VeltraSetup"), 0755);
        write_file(dir.path + "/Setup.ini", "[SETUP]\nproductname=Veltra_Cloud\nProductFileDir=" + product +
                                                "\nSetUpResDir=" + bin + "/../setup_skins/installer\n");
        // The builder ends with 1 after a successful build.
        const auto status =
            platform::run_process(dir.path + "/VeltraSetup", {"build"},
                                  {.working_folder = dir.path, .quiet = true, .stdout_fd = -1});
        path = status.value_or(-1) == 1 ? dir.path + "/Veltra_Cloudsetup" : std::string();
    }
};

// What the user saw of an install.
struct install_result {
    bool asked = false;    // the question window came up (and was answered "安装")
    std::string failure;   // the failure text on the page; empty when installed
    std::string question;  // the question's text
};

class planted_folder : public ::testing::Test {
protected:
    static void SetUpTestSuite() { built = std::make_unique<package>(); }
    static void TearDownTestSuite() { built.reset(); }

    void SetUp() override {
        ASSERT_FALSE(built->path.empty()) << "the package builder failed";
        for (const std::string& d : {home(), home() + "/Desktop", home() + "/.local", data_home(),
                                     home() + "/.config", home() + "/.local/state", runtime(), parent()})
            ::mkdir(d.c_str(), 0700);
        ::mkdir(folder().c_str(), 0755);
        env = {{"PATH", "/usr/bin:/bin"},
               {"LANG", "C.UTF-8"},
               {"HOME", home()},
               {"XDG_DATA_HOME", data_home()},
               {"XDG_CONFIG_HOME", home() + "/.config"},
               {"XDG_STATE_HOME", home() + "/.local/state"},
               {"XDG_RUNTIME_DIR", runtime()},
               {"VELTRA_PLATFORM_ROOT", root.path + "/platform"}};
    }
    void TearDown() override {
        if (terminal >= 0) ::close(terminal);
        for (pid_t pid : started)
            if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
        for (pid_t pid : started) ::waitpid(pid, nullptr, 0);
    }

    std::string home() const { return root.path + "/home"; }
    std::string data_home() const { return home() + "/.local/share"; }
    std::string runtime() const { return root.path + "/run"; }
    std::string parent() const { return root.path + "/apps"; }
    std::string folder() const { return parent() + "/Veltra_Cloud"; }

    // Starts a program of the run with the machine's environment; standard
    // output and error go to files of the run, standard error to a terminal
    // of the test's instead when on_terminal is set.
    pid_t start(const std::string& program, const std::string& socket) {
        int terminal_side = -1;
        if (on_terminal && terminal < 0) {
            EXPECT_EQ(::openpty(&terminal, &terminal_side, nullptr, nullptr, nullptr), 0);
        }
        std::vector<std::string> texts;
        for (const auto& [k, v] : env) texts.push_back(k + "=" + v);
        texts.push_back("VELTRA_AUTOMATION=" + socket);
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "G_SLICE",
                                 "VELTRA_TEST_WAIT_SECONDS"})
            if (const char* value = std::getenv(name)) texts.push_back(std::string(name) + "=" + value);
        std::vector<char*> envp;
        for (auto& t : texts) envp.push_back(t.data());
        envp.push_back(nullptr);
        std::string path = program;
        char* argv[] = {path.data(), nullptr};
        const std::string out = socket + ".out", err = socket + ".err";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(terminal_side >= 0 ? terminal_side : e, 2) < 0)
                _exit(125);
            const gid_t gid = group ? group : user;
            if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                         ::setresuid(user, user, user) != 0))
                _exit(126);
            ::execve(path.c_str(), argv, envp.data());
            _exit(127);
        }
        if (terminal_side >= 0) ::close(terminal_side);
        started.push_back(pid);
        return pid;
    }
    // What the programs wrote to the terminal, once they ended.
    std::string terminal_text() {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        return text;
    }
    int wait_exit(pid_t pid) {
        int status = -1;
        EXPECT_TRUE(test_support::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
        started.erase(std::remove(started.begin(), started.end(), pid), started.end());
        return status;
    }

    // Installs into <parent>/Veltra_Cloud as a user does: chooses the parent
    // in the folder window, installs, answers "安装" to a question, and waits
    // for the end.
    install_result install() { return install(parent()); }
    install_result install(const std::string& parent_folder) {
        install_result r;
        const std::string socket = root.path + "/setup" + std::to_string(++runs) + ".sock";
        const pid_t pid = start(built->path, socket);
        client_e2e::automation ui;
        EXPECT_TRUE(ui.connect(socket));
        const int wnd = ui.find_window("SETUP_WND");
        EXPECT_GT(wnd, 0);
        EXPECT_TRUE(ui.click(wnd, "BtnBrowser"));
        const int pick = ui.find_window("FOLDER_PICK_WND");
        EXPECT_GT(pick, 0);
        Json::Value select_all;
        select_all["cmd"] = "key";
        select_all["window"] = pick;
        select_all["name"] = "EditFolder";
        select_all["key"] = "a";
        select_all["modifiers"].append("ctrl");
        EXPECT_TRUE(ui.call(select_all)["ok"].asBool());
        EXPECT_TRUE(ui.type(pick, "EditFolder", parent_folder));
        EXPECT_TRUE(ui.click(pick, "BtnOK"));
        EXPECT_TRUE(ui.wait(wnd, "EditFilePath", "text", parent_folder + "/Veltra_Cloud"));
        EXPECT_TRUE(ui.click(wnd, "BtnOnekeySetup"));
        // A question, the failure text, or the program's end.
        auto ended = [&] { return ui.window_entry(wnd).isNull(); };
        auto failed = [&] { return !ui.text(wnd, "ProgressBar").empty(); };
        EXPECT_TRUE(test_support::eventually(
            [&] { return ui.find_window("Msg_Wnd", 0) > 0 || ended() || failed(); }));
        if (const int ask = ui.find_window("Msg_Wnd", 0); ask > 0) {
            r.asked = true;
            r.question = ui.text(ask, "tipstext");
            EXPECT_TRUE(ui.click(ask, "BtnYES"));
            EXPECT_TRUE(test_support::eventually([&] { return ended() || failed(); }));
        }
        if (!ended()) {
            r.failure = ui.text(wnd, "ProgressBar");
            ui.close(wnd, 8);
        }
        wait_exit(pid);
        return r;
    }

    // Uninstalls through the installed uninstaller; the text of the last page
    // about kept files ("" when it shows none), or "failed" (and the failure
    // page's line in failure_text).
    std::string uninstall() {
        const std::string socket = root.path + "/un" + std::to_string(++runs) + ".sock";
        const pid_t pid = start(folder() + "/Veltra_Cloud_UnLoad", socket);
        client_e2e::automation ui;
        EXPECT_TRUE(ui.connect(socket));
        const int wnd = ui.find_window("UNSETUP_WND");
        EXPECT_GT(wnd, 0);
        EXPECT_TRUE(ui.click(wnd, "BtnYES"));
        EXPECT_TRUE(ui.wait(wnd, "SysCloseBtn", "visible", true));
        std::string kept;
        failure_text.clear();
        if (!ui.visible(wnd, "Page3")) {
            kept = "failed";
            failure_text = ui.text(wnd, "TextUninstallFailed");
        } else if (ui.visible(wnd, "TextFolderKept"))
            kept = ui.text(wnd, "TextFolderKept");
        EXPECT_TRUE(ui.click(wnd, "SysCloseBtn"));
        wait_exit(pid);
        return kept;
    }

    // The record's "imagepath" as the programs of the run see it; "" when none.
    std::string record() {
        ::setenv("VELTRA_PLATFORM_ROOT", (root.path + "/platform").c_str(), 1);
        const auto hive = user != 0 || ::geteuid() != 0 ? platform::registry_hive::current_user
                                                        : platform::registry_hive::local_machine;
        const auto value = platform::registry_read_value(hive, "SOFTWARE\\Veltra_Cloud", "imagepath");
        ::unsetenv("VELTRA_PLATFORM_ROOT");
        return value.value_or("");
    }

    static std::unique_ptr<package> built;
    temp_dir root;
    std::map<std::string, std::string> env;
    std::vector<pid_t> started;
    int runs = 0;
    bool on_terminal = false;
    int terminal = -1;
    uid_t user = 0;   // the programs run as this user (and group) when not 0
    gid_t group = 0;  // their group when not the user's id
    std::string failure_text;
};

std::unique_ptr<package> planted_folder::built;

}  // namespace

TEST_F(planted_folder, links_where_files_of_the_product_go_are_never_written_through) {
    struct planted {
        const char* name;  // in the install folder
        bool folder;       // a link to a folder rather than to a file
    };
    const std::vector<planted> cases = {
        {".Veltra_Cloud.manifest.part", false},
        {".Veltra_Cloud.manifest", false},
        {".Veltra_Cloud.install", false},
        {".Veltra_Cloud.install.part", false},
        {"settings.json", false},
        {"Skins", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForceDeleteDirectory(folder());
        ::mkdir(folder().c_str(), 0755);
        const std::string victim = root.path + "/victim.txt", victims = root.path + "/victims";
        write_file(victim, "the victim's own text");
        ForceDeleteDirectory(victims);
        ::mkdir(victims.c_str(), 0755);
        write_file(victims + "/LoginWnd.xml", "the victim's own skin");
        const std::string target = c.folder ? victims : victim;
        ASSERT_EQ(::symlink(target.c_str(), (folder() + "/" + c.name).c_str()), 0);

        install();
        EXPECT_EQ(read_file(victim), "the victim's own text");
        EXPECT_EQ(tree(victims), std::vector<std::string>{"LoginWnd.xml"});
        EXPECT_EQ(read_file(victims + "/LoginWnd.xml"), "the victim's own skin");
        // A link of someone else's where a file of ours belongs is refused,
        // not followed: it stays as it was.
        if (std::string(c.name) != "settings.json") {
            EXPECT_TRUE(is_link(folder() + "/" + c.name));
            EXPECT_EQ(link_target(folder() + "/" + c.name), target);
        }
    }
}

TEST_F(planted_folder, a_manifest_found_in_the_folder_adds_nothing_to_what_the_install_wrote) {
    // A marker and a manifest left in the chosen folder, naming the user's files.
    ::mkdir((folder() + "/photos").c_str(), 0755);
    write_file(folder() + "/photos/a.jpg", "jpeg");
    write_file(folder() + "/report.docx", "report");
    write_file(folder() + "/" + kProductMarkerFile, "Veltra_Cloud\n");
    write_file(folder() + "/" + kInstallManifestFile, "report.docx\nphotos/\nphotos/a.jpg\nphotos/**\n");

    const auto installed = install();
    EXPECT_EQ(installed.failure, "");
    // No record names the folder: its files are someone else's, so the user is asked.
    EXPECT_TRUE(installed.asked);
    const auto manifest = ReadInstallManifest(folder()).value_or(std::vector<std::string>{});
    EXPECT_FALSE(manifest.empty());
    for (const auto& line : manifest)
        EXPECT_TRUE(line.rfind("photos", 0) != 0 && line != "report.docx") << line;

    EXPECT_EQ(uninstall(), "以下不属于Orlo云盘的文件已保留在" + folder() + "中：photos/、report.docx");
    EXPECT_EQ(read_file(folder() + "/photos/a.jpg"), "jpeg");
    EXPECT_EQ(read_file(folder() + "/report.docx"), "report");
    EXPECT_FALSE(exists(folder() + "/Veltra_Cloud"));
}

TEST_F(planted_folder,
       only_what_the_install_wrote_and_the_clients_own_files_go_and_the_last_page_names_the_rest) {
    // The user's own settings file has the name of the product's.
    write_file(folder() + "/settings.json", "the user's settings");
    write_file(folder() + "/notes.txt", "mine");
    const auto installed = install();
    EXPECT_EQ(installed.failure, "");
    EXPECT_TRUE(installed.asked);
    EXPECT_NE(installed.question.find("settings.json"), std::string::npos) << installed.question;
    EXPECT_NE(installed.question.find("替换"), std::string::npos) << installed.question;

    // Later the client keeps its data and dumps beside the program, and the
    // user puts files of their own into those folders and into one of ours.
    const std::map<std::string, bool> later = {
        {"Data/Global/global_storage", true},
        {"Data/Log/Veltra_Cloud.log", true},
        {"Data/1001/local_storage", true},
        {"Data/1001/tasks_info-journal", true},
        {"Data/1001/Cache/Small/5f3a.jpg", true},
        {"Dump/Orlo_2026_12_14_10_00_00.dmp", true},
        {"Data/thesis.docx", false},
        {"Data/Global/my_list.txt", false},
        {"Dump/why_it_crashed.txt", false},
        {"Skins/custom.xml", false},
    };
    for (const auto& [path, client] : later) {
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            ::mkdir((folder() + "/" + path.substr(0, slash)).c_str(), 0755);
        write_file(folder() + "/" + path, client ? "the client's" : "the user's");
    }

    EXPECT_EQ(uninstall(),
              "以下不属于Orlo云盘的文件已保留在" + folder() +
                  "中：Data/Global/my_list.txt、Data/thesis.docx、Dump/why_it_crashed.txt、Skins/"
                  "custom.xml、notes.txt");
    // The rest of the product goes with the delayed removal.
    EXPECT_TRUE(test_support::eventually([&] { return !exists(folder() + "/" + kProductMarkerFile); }));
    EXPECT_EQ(tree(folder()),
              (std::vector<std::string>{"Data/", "Data/Global/", "Data/Global/my_list.txt",
                                        "Data/thesis.docx", "Dump/", "Dump/why_it_crashed.txt", "Skins/",
                                        "Skins/custom.xml", "notes.txt"}));
    for (const auto& [path, client] : later)
        if (!client) {
            EXPECT_EQ(read_file(folder() + "/" + path), "the user's") << path;
        }
}

TEST_F(planted_folder, installing_again_over_the_recorded_install_asks_nothing_and_drops_its_old_files) {
    EXPECT_EQ(install().failure, "");
    // What an older version of the product wrote and this one no longer has.
    const std::string manifest = folder() + "/" + kInstallManifestFile;
    write_file(manifest, read_file(manifest) + "old_plugin.so\n");
    write_file(folder() + "/old_plugin.so", "old");

    const auto again = install();
    EXPECT_EQ(again.failure, "");
    EXPECT_FALSE(again.asked) << again.question;
    EXPECT_FALSE(exists(folder() + "/old_plugin.so"));
    EXPECT_EQ(read_file(folder() + "/Skins/LoginWnd.xml"), "<Window/>");
    EXPECT_EQ(uninstall(), "");
}

TEST_F(planted_folder, a_failed_install_says_why_in_its_log_and_on_the_terminal_it_was_started_from) {
    struct failing {
        const char* what;
        std::function<void()> prepare;
        std::string reason;
        int error;
    };
    const std::vector<failing> cases = {
        {"a folder the user cannot write",
         [&] {
             ::rmdir(folder().c_str());
             ::chmod(parent().c_str(), 0555);
         },
         "Permission denied", EACCES},
        {"a file where the folder goes",
         [&] {
             ::rmdir(folder().c_str());
             write_file(folder(), "a file");
         },
         "Not a directory", ENOTDIR},
    };
    const std::string log = ::geteuid() == 0 ? std::string("/var/log/Veltra_Cloud/VeltraSetup.log")
                                             : home() + "/.local/state/Veltra_Cloud/VeltraSetup.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(parent().c_str(), 0700);
        ForceDeleteDirectory(folder());
        ::mkdir(folder().c_str(), 0755);
        c.prepare();
        if (std::string(c.what) == "a folder the user cannot write" &&
            ::access(parent().c_str(), W_OK) == 0) {
            ::chmod(parent().c_str(), 0700);  // root's rights over files write anywhere
            continue;
        }
        on_terminal = true;
        const auto installed = install();
        ::chmod(parent().c_str(), 0700);
        // The page keeps its advice.
        EXPECT_EQ(installed.failure, "安装失败:请尝试以管理员权限运行");
        const std::string why =
            "Installing into [" + folder() + "/] failed at [" + folder() + "]: " + c.reason + ".\n";
        const std::string logged = read_file(log);
        EXPECT_NE(logged.find(why), std::string::npos)
            << logged.substr(logged.size() - std::min<std::size_t>(logged.size(), 600));
        // Right before it: it failed before anything was extracted, or
        // anything of an earlier install touched.
        EXPECT_NE(logged.find("CSetupWnd::StartInstall the install folder cannot be used, hr = " +
                              std::to_string(c.error) + ".\n" + why),
                  std::string::npos);
        const std::string shown = terminal_text();
        EXPECT_NE(shown.find(why.substr(0, why.size() - 1)), std::string::npos) << shown;
        ::close(terminal);
        terminal = -1;
    }
}

TEST_F(planted_folder, a_link_as_the_install_folder_is_refused_and_nothing_goes_through_it) {
    const std::string victims = root.path + "/victims";
    ::mkdir(victims.c_str(), 0755);
    write_file(victims + "/own.txt", "the victim's own text");
    ::rmdir(folder().c_str());
    ASSERT_EQ(::symlink(victims.c_str(), folder().c_str()), 0);

    const auto installed = install();
    EXPECT_EQ(installed.failure, "安装失败:所选文件夹是一个链接，请选择一个真实的文件夹");
    EXPECT_FALSE(installed.asked);  // refused before any question
    EXPECT_EQ(tree(victims), std::vector<std::string>{"own.txt"});
    EXPECT_EQ(read_file(victims + "/own.txt"), "the victim's own text");
    EXPECT_EQ(link_target(folder()), victims);
    EXPECT_EQ(record(), "");
    EXPECT_FALSE(exists(home() + "/Desktop/Orlo云盘.desktop"));
}

namespace {

// Installs as a user other than root, and with a second local user who owns
// or swaps folders. As root the programs run as other ids (no account needed);
// what needs root to set up is skipped under another user.
class other_users : public planted_folder {
protected:
    // From here on the machine and the programs are `uid`'s.
    void run_as(uid_t uid, gid_t gid = 0) {
        ASSERT_TRUE(chown_tree(root.path, uid, gid ? gid : uid));
        ::chmod(root.path.c_str(), 0755);
        ::chmod(built->dir.path.c_str(), 0755);  // where the package lies
        user = uid;
        group = gid;
    }
    // The product as the package installs it.
    static std::vector<std::string> product() {
        return {".Veltra_Cloud.install", ".Veltra_Cloud.manifest", "Skins/",       "Skins/LoginWnd.xml",
                "Veltra_Cloud",          "Veltra_Cloud_UnLoad",    "settings.json"};
    }
};

}  // namespace

TEST_F(other_users, a_failed_install_leaves_the_working_install_its_record_and_entries_as_they_were) {
    // A normal user: the suite's own, or another one when the suite runs as root.
    const uid_t owner = ::geteuid() == 0 ? kOtherUser : ::geteuid();
    const gid_t group = ::geteuid() == 0 ? kOtherUser : ::getegid();
    if (::geteuid() == 0) run_as(kOtherUser);
    ASSERT_EQ(install().failure, "");
    // The log names the folder it installed into.
    const std::string log = read_file(home() + "/.local/state/Veltra_Cloud/VeltraSetup.log");
    EXPECT_NE(log.find("Installed into [" + folder() + "/]."), std::string::npos) << log;

    // The client runs: a program that waits for its input stands in for it.
    const std::string client = folder() + "/Veltra_Cloud";
    write_file(client, read_file("/bin/cat"), 0755);
    ASSERT_EQ(::lchown(client.c_str(), owner, group), 0);
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const pid_t running = start_as(owner, group, {}, [&] {
        ::dup2(input[0], 0);
        ::execl(client.c_str(), client.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    ::close(input[0]);
    started.push_back(running);
    ASSERT_TRUE(test_support::eventually([&] { return platform::process_executable(running) == client; }));

    const auto files = tree(folder());
    const std::string recorded = record();
    EXPECT_EQ(recorded, folder() + "/Veltra_Cloud:Veltra_Cloud_UnLoad");
    const std::string desktop_entry = read_file(home() + "/Desktop/Orlo云盘.desktop");
    const std::string menu = data_home() + "/applications/Orlo云盘";
    const auto menu_entries = tree(menu);
    ASSERT_FALSE(menu_entries.empty());

    struct unusable {
        const char* what;
        bool folder_there;  // the folder is there and cannot be written, else it cannot be made
    };
    for (const unusable& c : {unusable{"a folder that cannot be made", false},
                              unusable{"a folder that cannot be written", true}}) {
        SCOPED_TRACE(c.what);
        const std::string locked = root.path + "/locked" + (c.folder_there ? "1" : "0");
        ::mkdir(locked.c_str(), 0755);
        if (c.folder_there) ::mkdir((locked + "/Veltra_Cloud").c_str(), 0755);
        ASSERT_TRUE(chown_tree(locked, owner, group));
        ::chmod((c.folder_there ? locked + "/Veltra_Cloud" : locked).c_str(), 0555);

        const auto failed = install(locked);
        EXPECT_EQ(failed.failure, "安装失败:请尝试以管理员权限运行");
        EXPECT_FALSE(failed.asked);
        EXPECT_EQ(tree(locked),
                  c.folder_there ? std::vector<std::string>{"Veltra_Cloud/"} : std::vector<std::string>{});
        // The working install as it was, and still running.
        EXPECT_EQ(tree(folder()), files);
        EXPECT_EQ(record(), recorded);
        EXPECT_EQ(read_file(home() + "/Desktop/Orlo云盘.desktop"), desktop_entry);
        EXPECT_EQ(tree(menu), menu_entries);
        EXPECT_EQ(platform::process_executable(running), client);
    }
    ::close(input[1]);
    EXPECT_EQ(wait_child(running), 0);
    started.erase(std::remove(started.begin(), started.end(), running), started.end());
}

TEST_F(other_users, a_folder_swapped_with_a_link_during_the_install_gets_the_whole_product_or_nothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the users who install and swap";
    constexpr gid_t kSharedGroup = 4244;
    const std::string link_text = "安装失败:所选文件夹是一个链接，请选择一个真实的文件夹";
    const std::string other_user_text = "安装失败:所选文件夹或它的上级文件夹属于其他用户，请选择其他文件夹";
    const std::string others_write_text =
        "安装失败:其他用户可以修改所选文件夹或它的上级文件夹，请选择其他文件夹";
    struct race {
        const char* what;
        bool user_install;  // else root installs
    };
    for (const race& c : {race{"root's install, the folder above is the swapper's", false},
                          race{"a user's install, the swapper's group can write the folder above", true}}) {
        SCOPED_TRACE(c.what);
        if (c.user_install) run_as(kThirdUser);
        const std::string tag = c.user_install ? "user" : "root";
        const std::string above = root.path + "/race_" + tag, real = above + "/Veltra_Cloud",
                          swap = above + "/swap", victim = root.path + "/victim_" + tag;
        ::mkdir(above.c_str(), 0755);
        ::mkdir(real.c_str(), 0755);
        ::mkdir(victim.c_str(), 0755);
        write_file(victim + "/own.txt", "the victim's own text");
        ASSERT_EQ(::symlink(victim.c_str(), swap.c_str()), 0);
        // The link leads where the installing user can write: a write by name
        // through it would land.
        const uid_t victim_owner = c.user_install ? kThirdUser : kOtherUser;
        ASSERT_TRUE(chown_tree(victim, victim_owner, victim_owner));
        ASSERT_EQ(::lchown(swap.c_str(), kOtherUser, kOtherUser), 0);
        if (c.user_install) {
            ASSERT_EQ(::chown(above.c_str(), kThirdUser, kSharedGroup), 0);
            ASSERT_EQ(::chmod(above.c_str(), 0770), 0);
            ASSERT_EQ(::chown(real.c_str(), kThirdUser, kThirdUser), 0);
        } else {
            ASSERT_EQ(::chown(above.c_str(), kOtherUser, kOtherUser), 0);
        }
        // The swapper exchanges the folder and the link for as long as the install runs.
        setup_fd at(::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(at);
        const int dir = at.get();
        const pid_t swapper = start_as(kOtherUser, kOtherUser, {kSharedGroup}, [dir] {
            for (;;)
                if (::renameat2(dir, "Veltra_Cloud", dir, "swap", RENAME_EXCHANGE) != 0) return 1;
        });
        started.push_back(swapper);
        ASSERT_TRUE(test_support::eventually([&] { return is_link(real); }));

        const auto installed = install(above);
        ::kill(swapper, SIGKILL);
        ::waitpid(swapper, nullptr, 0);
        started.erase(std::remove(started.begin(), started.end(), swapper), started.end());

        // Nothing went through the link; the folder the installer opened
        // (under either name now) holds the whole product or nothing of it.
        EXPECT_EQ(tree(victim), std::vector<std::string>{"own.txt"});
        EXPECT_EQ(read_file(victim + "/own.txt"), "the victim's own text");
        const std::string folder = is_link(real) ? swap : real;
        ASSERT_EQ(link_target(folder == real ? swap : real), victim);
        // Neither installs below a folder the swapper can change.
        EXPECT_TRUE(installed.failure == link_text || installed.failure == other_user_text ||
                    installed.failure == others_write_text)
            << installed.failure;
        EXPECT_EQ(tree(folder), std::vector<std::string>{});
        EXPECT_EQ(record(), "");
    }
}

TEST_F(other_users, a_users_install_refuses_a_folder_another_user_owns) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
    run_as(kThirdUser);
    struct foreign {
        const char* what;
        bool folder_theirs;  // else the folder above is theirs and the folder is still to be made
    };
    for (const foreign& c : {foreign{"the folder is another user's", true},
                             foreign{"the folder above is another user's", false}}) {
        SCOPED_TRACE(c.what);
        const std::string above = root.path + (c.folder_theirs ? "/theirs1" : "/theirs0");
        ::mkdir(above.c_str(), 0777);
        ::chmod(above.c_str(), 0777);  // writable for the user all the same
        if (c.folder_theirs) ::mkdir((above + "/Veltra_Cloud").c_str(), 0777);
        ASSERT_TRUE(chown_tree(above, kThirdUser, kThirdUser));
        ASSERT_EQ(
            ::chown((c.folder_theirs ? above + "/Veltra_Cloud" : above).c_str(), kOtherUser, kOtherUser), 0);
        const auto installed = install(above);
        EXPECT_EQ(installed.failure, "安装失败:所选文件夹或它的上级文件夹属于其他用户，请选择其他文件夹");
        EXPECT_EQ(tree(above),
                  c.folder_theirs ? std::vector<std::string>{"Veltra_Cloud/"} : std::vector<std::string>{});
        EXPECT_EQ(record(), "");
    }
}

TEST_F(other_users, a_users_install_refuses_a_folder_other_users_can_write) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the user and to make a shared group";
    constexpr gid_t kSharedGroup = 4244;  // the second user is in it too
    const std::string refused = "安装失败:其他用户可以修改所选文件夹或它的上级文件夹，请选择其他文件夹";
    run_as(kThirdUser);
    struct writable {
        const char* what;
        unsigned above_mode;
        gid_t above_group;     // 0: the user's id
        unsigned folder_mode;  // 0: the folder is still to be made
    };
    const writable cases[] = {
        {"everyone can write the folder above", 0777, 0, 0},
        {"everyone can write the folder", 0755, 0, 0777},
        {"a group with other users in it can write the folder above", 0775, kSharedGroup, 0},
    };
    int n = 0;
    for (const writable& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string above = root.path + "/shared" + std::to_string(++n);
        ASSERT_EQ(::mkdir(above.c_str(), 0755), 0);
        if (c.folder_mode) {
            ASSERT_EQ(::mkdir((above + "/Veltra_Cloud").c_str(), 0755), 0);
        }
        ASSERT_TRUE(chown_tree(above, kThirdUser, kThirdUser));
        ASSERT_EQ(::chown(above.c_str(), kThirdUser, c.above_group ? c.above_group : kThirdUser), 0);
        ASSERT_EQ(::chmod(above.c_str(), c.above_mode), 0);
        if (c.folder_mode) {
            ASSERT_EQ(::chmod((above + "/Veltra_Cloud").c_str(), c.folder_mode), 0);
        }

        // Installed, another user could put a program of theirs where the
        // user's menu entry leads; so it is refused before anything is made.
        const auto installed = install(above);
        EXPECT_EQ(installed.failure, refused);
        EXPECT_FALSE(installed.asked);
        EXPECT_EQ(tree(above),
                  c.folder_mode ? std::vector<std::string>{"Veltra_Cloud/"} : std::vector<std::string>{});
        EXPECT_EQ(record(), "");
        EXPECT_FALSE(exists(home() + "/Desktop/Orlo云盘.desktop"));
    }

    // The user's private group is no other user: a folder a umask 002 made is taken.
    const auto owner = test_support::user_with_private_group();
    if (!owner) GTEST_SKIP() << "no user with a private group on this machine";
    run_as(owner->first, owner->second);
    const std::string above = root.path + "/own_group";
    ASSERT_EQ(::mkdir(above.c_str(), 0755), 0);
    ASSERT_EQ(::chown(above.c_str(), owner->first, owner->second), 0);
    ASSERT_EQ(::chmod(above.c_str(), 0775), 0);
    EXPECT_EQ(install(above).failure, "");
    EXPECT_EQ(tree(above + "/Veltra_Cloud"), product());
}

// A user whose umask 002 folders are safe by their mode bits (their group is
// the user's alone): an ACL that names the second user with write on the
// folder above opens it all the same, and a link of the second user's in a
// folder all may add to (as /tmp) is theirs to re-point; either way the
// user's menu entry would start a program of the second user's. Refused
// before anything is made.
TEST_F(other_users, a_users_install_refuses_a_folder_an_acl_or_another_users_link_opens_to_others) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the users";
    const auto owner = test_support::user_with_private_group();
    if (!owner) GTEST_SKIP() << "no user with a private group on this machine";
    run_as(owner->first, owner->second);

    const std::string acl_above = root.path + "/acl";
    ASSERT_EQ(::mkdir(acl_above.c_str(), 0775), 0);
    ASSERT_EQ(::chown(acl_above.c_str(), owner->first, owner->second), 0);
    test_support::access_acl acl;
    acl.group = 7;
    acl.users = {{kOtherUser, 7}};
    const int error = test_support::set_access_acl(acl_above, acl);
    if (error == EOPNOTSUPP) GTEST_SKIP() << "the file system keeps no ACLs";
    ASSERT_EQ(error, 0);
    const auto through_acl = install(acl_above);
    EXPECT_EQ(through_acl.failure, "安装失败:其他用户可以修改所选文件夹或它的上级文件夹，请选择其他文件夹");
    EXPECT_FALSE(through_acl.asked);
    EXPECT_EQ(tree(acl_above), std::vector<std::string>{});

    const std::string shared = root.path + "/tmp", real = root.path + "/real";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(::chown(real.c_str(), owner->first, owner->second), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::symlink(real.c_str(), (shared + "/apps").c_str()), 0);
    ASSERT_EQ(::lchown((shared + "/apps").c_str(), kOtherUser, kOtherUser), 0);
    const auto through_link = install(shared + "/apps");
    EXPECT_EQ(through_link.failure, "安装失败:所选文件夹或它的上级文件夹属于其他用户，请选择其他文件夹");
    EXPECT_FALSE(through_link.asked);
    EXPECT_EQ(tree(real), std::vector<std::string>{});
    EXPECT_EQ(record(), "");
    EXPECT_FALSE(exists(home() + "/Desktop/Orlo云盘.desktop"));

    // The user's own link there leads to the install.
    ASSERT_EQ(::lchown((shared + "/apps").c_str(), owner->first, owner->second), 0);
    EXPECT_EQ(install(shared + "/apps").failure, "");
    EXPECT_EQ(tree(real + "/Veltra_Cloud"), product());
}

TEST_F(other_users, a_users_uninstall_of_roots_install_asks_for_administrator_rights_and_changes_nothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to install for every user";
    ::chmod(parent().c_str(), 0755);  // every user reaches root's install
    ASSERT_EQ(install().failure, "");
    const std::string recorded = record();
    ASSERT_EQ(recorded, folder() + "/Veltra_Cloud:Veltra_Cloud_UnLoad");
    const auto files = tree(folder());
    const std::string desktop_entry = read_file(home() + "/Desktop/Orlo云盘.desktop");
    const std::string menu = data_home() + "/applications/Orlo云盘";
    const auto menu_entries = tree(menu);
    ASSERT_FALSE(desktop_entry.empty());
    ASSERT_FALSE(menu_entries.empty());

    // A user runs the menu's uninstall entry, in the home that holds the
    // entries, with a record store of their own that is empty.
    ASSERT_TRUE(chown_tree(home(), kOtherUser, kOtherUser));
    ASSERT_TRUE(chown_tree(runtime(), kOtherUser, kOtherUser));
    ASSERT_EQ(::mkdir((root.path + "/platform/HKCU").c_str(), 0700), 0);
    ASSERT_TRUE(chown_tree(root.path + "/platform/HKCU", kOtherUser, kOtherUser));
    ASSERT_EQ(::chown(root.path.c_str(), kOtherUser, kOtherUser), 0);  // for the automation socket
    user = kOtherUser;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(uninstall(), "failed");
        EXPECT_EQ(failure_text, "需要管理员权限才能卸载Orlo云盘，请以管理员身份运行卸载程序");
        EXPECT_EQ(tree(folder()), files);
        EXPECT_EQ(read_file(home() + "/Desktop/Orlo云盘.desktop"), desktop_entry);
        EXPECT_EQ(tree(menu), menu_entries);
    }
    user = 0;
    EXPECT_EQ(record(), recorded);

    // Root's uninstall removes it.
    EXPECT_EQ(uninstall(), "");
    EXPECT_FALSE(exists(folder() + "/Veltra_Cloud"));
    EXPECT_FALSE(exists(home() + "/Desktop/Orlo云盘.desktop"));
    EXPECT_EQ(record(), "");
}
