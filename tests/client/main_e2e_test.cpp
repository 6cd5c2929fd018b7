// The real client's main window against the local service, driven through the
// automation socket on the headless host: the account panel after sign-in,
// log-out, leaving, an expired session, and the heap the client runs on.
#include "client_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

using namespace client_e2e;

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class client_main : public service_suite {};

// A second start ends at once and leaves the first client running. Typed in a
// terminal it says that the running client came forward; started from a
// desktop's menu, with no terminal, it adds nothing to its log lines.
TEST_F(client_main, a_second_start_brings_the_first_forward_and_says_so_on_a_terminal) {
    client_home home;
    client_process first(home, svc->settings_file);
    auto& ui = first.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    const std::string said =
        "Veltra_Cloud: the client is already running; its window was brought to the front.";
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "on a terminal" : "into a file");
        int reader = -1, writer = -1;
        const std::string file = home.root.path + "/second.txt";
        if (terminal) {
            ASSERT_EQ(::openpty(&reader, &writer, nullptr, nullptr, nullptr), 0);
            ::fcntl(reader, F_SETFD, FD_CLOEXEC);
            ::fcntl(writer, F_SETFD, FD_CLOEXEC);
        } else {
            writer = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(writer, 0);
        }
        // The terminal is read as the client writes, so that a full buffer never stops it.
        std::string output;
        std::thread drain([&] {
            char buffer[4096];
            ssize_t n = 0;
            while (reader >= 0 && (n = ::read(reader, buffer, sizeof buffer)) > 0) output.append(buffer, n);
        });
        {
            client_process second(home, svc->settings_file, {}, {}, writer);
            ::close(writer);
            EXPECT_EQ(second.wait_exit(), 0);
        }
        // The last end of the terminal closed with the second client: the read ends.
        drain.join();
        if (reader >= 0) ::close(reader);
        if (!terminal) output = read_file(file);
        EXPECT_EQ(output.find(said) != std::string::npos, terminal) << output;
        EXPECT_TRUE(ui.window_entry(login).isObject()) << "the first client's login window is still there";
    }
    ui.close(login, 0);
    EXPECT_EQ(first.wait_exit(), 0);
}

TEST_F(client_main, the_account_panel_fills_log_out_empties_the_login_and_leaving_ends_the_program) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    EXPECT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
    const std::string user_folder = home.data() + "/Orlo/10001";
    EXPECT_TRUE(ui.wait(main, "headImage", "image", user_folder + "/icon.jpg"));
    EXPECT_TRUE(std::filesystem::exists(user_folder + "/icon.jpg"));
    EXPECT_EQ(ui.control(main, "vipType")["image"].asString(), "RES\\Common\\vip_basic.png");
    EXPECT_TRUE(ui.wait(main, "btnAD", "visible", true)) << "the advertisement";
    EXPECT_EQ(ui.control(main, "btnAD")["image"].asString(), user_folder + "/ad.png");
    const std::string quota = ui.text(main, "diskSizeText");
    EXPECT_TRUE(ends_with(quota, "/10.00 GB") || ends_with(quota, "/10.0 GB") || ends_with(quota, "/10 GB"))
        << quota;
    EXPECT_TRUE(std::filesystem::exists(user_folder + "/local_storage"));

    const std::string picture = home.root.path + "/main_window_headless.png";
    ASSERT_TRUE(ui.screenshot(main, picture, false));
    if (const char* update = std::getenv("VELTRA_UPDATE_RENDERINGS"); update && std::string(update) == "1")
        std::filesystem::copy_file(picture,
                                   std::string(std::getenv("VELTRA_SOURCE_DIR")) +
                                       "/tests/client/renderings/main_window_headless.png",
                                   std::filesystem::copy_options::overwrite_existing);

    // Log-out (what the config menu's "切换账户" does): an empty login window.
    ASSERT_TRUE(ui.close(main, 1));
    ASSERT_TRUE(ui.window_gone(main));
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    EXPECT_EQ(ui.text(login, "editUsername"), "");
    EXPECT_EQ(ui.text(login, "editPassword"), "");

    // Signed in again, the close button puts the client in the tray, a
    // double click on the icon brings it back, and the tray menu leaves.
    const int again = sign_in(ui);
    ASSERT_NE(again, 0);
    EXPECT_TRUE(ui.wait(again, "nicknameText", "text", "演示用户"));
    Json::Value list_trays;
    list_trays["cmd"] = "trays";
    const Json::Value trays = ui.call(list_trays)["trays"];
    ASSERT_EQ(trays.size(), 1u);
    EXPECT_EQ(trays[0]["tip"].asString(), "Orlo云盘");
    auto shown = [&](bool visible) {
        return eventually([&] {
            Json::Value r;
            r["cmd"] = "windows";
            const Json::Value reply = ui.call(r);
            for (const Json::Value& w : reply["windows"])
                if (w["id"].asInt() == again) return w["visible"].asBool() == visible;
            return false;
        });
    };
    ASSERT_TRUE(ui.click(again, "btnClose"));
    EXPECT_TRUE(shown(false)) << "hidden, not closed";
    Json::Value activate;
    activate["cmd"] = "tray_activate";
    activate["tray"] = 0;
    ASSERT_TRUE(ui.call(activate)["ok"].asBool());
    EXPECT_TRUE(shown(true)) << "the tray icon shows it again";
    ASSERT_TRUE(ui.leave_from_tray());
    EXPECT_EQ(client.wait_exit(), 0);
}

// A folder whose listing the service refuses: its message (text, never markup)
// shows where the list is, and the rows shown before stay usable.
TEST_F(client_main, a_refused_listing_shows_the_services_message_and_keeps_the_rows) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    // The folder of pictures, found by a picture inside it.
    std::map<std::string, std::string> ids;
    ASSERT_TRUE(eventually([&] {
        const Json::Value tree = svc->control_get("/__control/tree?passport=demo");
        for (const Json::Value& item : tree["items"]) {
            ids[item["name"].asString()] = item["resourceId"].asString();
            if (item["name"].asString() == "sunrise.jpg") ids["pictures"] = item["parentId"].asString();
        }
        return !ids["pictures"].empty();
    }));
    auto listed = [&](const std::string& name) {
        const std::vector<std::string> rows = ui.row_names(main, "fileList");
        return std::find(rows.begin(), rows.end(), ids[name]) != rows.end();
    };
    // The whole root listed before the rows are taken: they arrive in batches.
    const Json::Value tree = svc->control_get("/__control/tree?passport=demo");
    std::size_t in_root = 0;
    for (const Json::Value& item : tree["items"])
        if (item["parentId"] == tree["root_id"] && item["live"].asBool() &&
            (item["hidden"].asInt() == 0 || tree["show_hidden"].asBool()))
            ++in_root;
    ASSERT_TRUE(eventually([&] { return ui.row_names(main, "fileList").size() == in_root; }))
        << in_root << " items in the root, " << ui.row_names(main, "fileList").size() << " rows";
    const std::vector<std::string> before = ui.row_names(main, "fileList");

    // Once, for the one listing of the click: a refusal is no failed exchange, never repeated.
    svc->fail_once("/fs/dir/resources", "50010", "<b>服务繁忙</b>，请稍后再试");
    ASSERT_TRUE(ui.click(main, "fileList/" + ids["pictures"] + "/btnFileName"));
    EXPECT_TRUE(ui.wait(main, "textFileListError", "visible", true));
    EXPECT_EQ(ui.text(main, "textFileListError"), "<c #FFD93025><<b>服务繁忙<</b>，请稍后再试</c>");
    EXPECT_EQ(ui.row_names(main, "fileList"), before);
    const std::string picture = home.root.path + "/main_window_listing_failure.png";
    ASSERT_TRUE(ui.screenshot(main, picture, false));
    if (const char* keep = std::getenv("VELTRA_KEEP_PICTURE"))
        std::filesystem::copy_file(picture, keep, std::filesystem::copy_options::overwrite_existing);

    // The rows still open: with the service answering again, the folder lists
    // and the failure line goes.
    ASSERT_TRUE(ui.click(main, "fileList/" + ids["pictures"] + "/btnFileName"));
    EXPECT_TRUE(ui.wait(main, "textFileListError", "visible", false));
    EXPECT_TRUE(eventually([&] { return listed("sunrise.jpg"); }));
    ASSERT_TRUE(ui.leave_from_tray());
    EXPECT_EQ(client.wait_exit(15000), 0);
}

TEST_F(client_main, an_expired_session_closes_the_main_window_and_shows_the_login) {
    svc->fail_once("/activity/getActivityConfig", "20003");
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int first_login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(first_login, 0);
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    // The advertisement's answer says the session is gone: back to a fresh login.
    EXPECT_TRUE(ui.window_gone(main));
    int login = 0;
    EXPECT_TRUE(eventually([&] {
        login = ui.find_window("CloudClientLoginWnd", 0);
        return login != 0 && login != first_login;
    }));
    EXPECT_EQ(ui.text(login, "editUsername"), "");
    ASSERT_TRUE(ui.click(login, "btnClose"));
    EXPECT_EQ(client.wait_exit(), 0);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool glibc_heap = false;
#else
constexpr bool glibc_heap = true;
#endif

// The heaps glibc made for threads of their own in the process: each is 64
// MiB reserved at a 64 MiB boundary, the part in use readable and writable,
// the rest not.
int thread_heaps(pid_t pid) {
    struct mapping {
        uint64_t start = 0, end = 0;
        std::string perms;
        bool anonymous = false;
    };
    std::vector<mapping> maps;
    std::ifstream table("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string range, offset, device, path;
        mapping m;
        unsigned long inode = 0;
        fields >> range >> m.perms >> offset >> device >> inode >> path;
        const auto dash = range.find('-');
        if (dash == std::string::npos) continue;
        m.start = std::stoull(range.substr(0, dash), nullptr, 16);
        m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        m.anonymous = inode == 0 && path.empty();
        maps.push_back(m);
    }
    constexpr uint64_t heap_size = uint64_t{64} << 20;
    int heaps = 0;
    for (std::size_t i = 1; i < maps.size(); ++i) {
        const mapping& used = maps[i - 1];
        const mapping& rest = maps[i];
        if (used.anonymous && rest.anonymous && used.perms == "rw-p" && rest.perms == "---p" &&
            used.start % heap_size == 0 && used.end == rest.start && rest.end == used.start + heap_size)
            ++heaps;
    }
    return heaps;
}

// Every thread of the client allocates from its one heap, and each log-out
// gives the heap's free pages back (heap_trim_shim.cpp records each time).
TEST_F(client_main, one_heap_serves_every_thread_and_each_log_out_gives_its_free_pages_back) {
    client_home home;
    const std::string record = home.root.path + "/trims";
    const auto trims = [&] {
        const std::string text = read_file(record);
        return std::count(text.begin(), text.end(), '\n');
    };
    const char* asan = std::getenv("ASAN_OPTIONS");
    client_process client(
        home, svc->settings_file,
        {{"LD_PRELOAD", HEAP_TRIM_SHIM},
         {"VELTRA_SHIM_TRIM_RECORD", record},
         // The sanitizer's runtime comes after the shim among the preloaded libraries.
         {"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0"}});
    auto& ui = client.ui();
    int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("sign-in " + std::to_string(round));
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        // The session's threads have run: the account panel filled.
        EXPECT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
        if (glibc_heap) {
            EXPECT_EQ(thread_heaps(client.id()), 0) << "a thread allocates from a heap of its own";
        }
        const auto before = trims();
        ASSERT_TRUE(ui.close(main, 1));
        ASSERT_TRUE(ui.window_gone(main));
        const int previous = login;
        ASSERT_TRUE(eventually([&] {
            login = ui.find_window("CloudClientLoginWnd", 0);
            return login != 0 && login != previous;
        }));
        EXPECT_EQ(trims(), before + 1) << "the log-out gave no free pages back";
    }
    ASSERT_TRUE(ui.click(login, "btnClose"));
    EXPECT_EQ(client.wait_exit(), 0);
}

}  // namespace
