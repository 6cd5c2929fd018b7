// Transfers of the real client against the local service, driven through the
// automation socket on the headless host as a user would (a press on a row
// that shares its name, on a display with the X server's pointer): downloads
// of the selection into a chosen folder, uploads through the choosers and by a
// drop, the row and list buttons, and what happens when all transfers are done.
#include "client_harness.h"
#include "runtime/download_folder.h"
#include "runtime/system_helpers.h"
#include "test_acl.h"
#include "x_display.h"
#include "xvfb.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

using namespace client_e2e;
namespace fs = std::filesystem;

namespace {

constexpr int64_t big_size = 2000000;

void write_file(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Writes the bytes over the file's own at its start, as an editor saving in place.
void write_in_place(const std::string& path, const std::string& bytes) {
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << bytes;
}

// 16 bytes of the user's written in place, the file's times put back after (touch -r).
void edit_keeping_times(const std::string& path) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    write_in_place(path, "the user's tags!");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The file's access time set to now, and nothing else (touch -a).
void touch_access(const std::string& path) {
    const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Every port of the engine's range held, as by other programs, while it lives.
struct held_engine_ports {
    std::vector<int> fds;
    held_engine_ports() {
        for (int port = engine_port_first; port <= engine_port_last; ++port)
            fds.push_back(test_support::listen_on_loopback_at(port));
    }
    ~held_engine_ports() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    held_engine_ports(const held_engine_ports&) = delete;
    held_engine_ports& operator=(const held_engine_ports&) = delete;
    bool all() const {
        return std::none_of(fds.begin(), fds.end(), [](int fd) { return fd < 0; });
    }
};

// The client with an engine late to let go of a stopped download's file
// (engine_late_shim.cpp), as on a loaded machine; each letting go it is late
// with adds a line to mark.
std::map<std::string, std::string> late_engine_environment(const std::string& mark) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"LD_PRELOAD", ENGINE_LATE_SHIM},
            {"VELTRA_SHIM_LATE_LET_GO_MS", "2000"},
            {"VELTRA_SHIM_LATE_MARK", mark},
            // The sanitizer's runtime comes after the shim among the preloaded libraries.
            {"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0"}};
}

// The client's program in a folder of the test's own, with everything built
// beside it but a data folder (its engine library too, unless left out), as a
// user's install: the clients started while it lives run from it, and the
// data folder falls back to its "Data" when it can be written.
class own_program_folder {
public:
    explicit own_program_folder(bool writable, bool with_engine = true)
        : built(fs::path(program_path()).parent_path()) {
        std::error_code not_linked;
        fs::create_hard_link(built / "Veltra_Cloud", bin.path + "/Veltra_Cloud", not_linked);
        if (not_linked) fs::copy_file(built / "Veltra_Cloud", bin.path + "/Veltra_Cloud");
        for (const auto& entry : fs::directory_iterator(built)) {
            const std::string name = entry.path().filename().string();
            if (name != "Veltra_Cloud" && name != "Data" && (with_engine || name != "libfetch_engine.so"))
                fs::create_symlink(fs::absolute(entry.path()), bin.path + "/" + name);
        }
        ::setenv("VELTRA_BIN_DIR", bin.path.c_str(), 1);
        if (!writable) ::chmod(bin.path.c_str(), 0555);
    }
    ~own_program_folder() {
        ::chmod(bin.path.c_str(), 0700);
        ::setenv("VELTRA_BIN_DIR", built.c_str(), 1);
    }
    own_program_folder(const own_program_folder&) = delete;
    own_program_folder& operator=(const own_program_folder&) = delete;
    temp_dir bin;

private:
    fs::path built;
};

// Takes every write bit off a folder and all in it; gives the owner's back
// when it goes, so that the test's folders can be removed.
struct read_only_tree {
    std::string folder;
    void set(fs::perm_options how, fs::perms bits) const {
        std::error_code ignored;
        fs::permissions(folder, bits, how, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
            if (!entry.is_symlink()) fs::permissions(entry.path(), bits, how, ignored);
    }
    explicit read_only_tree(std::string f) : folder(std::move(f)) {
        set(fs::perm_options::remove,
            fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    }
    ~read_only_tree() { set(fs::perm_options::add, fs::perms::owner_write); }
    read_only_tree(const read_only_tree&) = delete;
    read_only_tree& operator=(const read_only_tree&) = delete;
};

// What a download's row says when other programs held the engine's ports.
const char* const ports_taken_row_text = "<f 1><c #FF0000>端口被占，关占用程序后重启</c></f>";

std::string pattern(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
    return s;
}

Json::Value seeded_file(const std::string& name, int64_t bytes) {
    Json::Value f;
    f["name"] = name;
    f["bytes"] = Json::Int64(bytes);
    return f;
}

// A name that fits a folder with the engine's side file beside it, but whose
// numbered form does not: with a file of that name on the disk it is refused.
const std::string crowded_name = std::string(238, 'n') + ".bin";

// The demo user alone, with two files that take seconds to fetch at the
// membership's speed, two small ones and a folder.
Json::Value demo_seed(int upload_task_limit) {
    Json::Value user;
    user["user_id"] = 10001;
    user["passport"] = "demo";
    user["password"] = "demo1234";
    user["phone"] = "13800000001";
    user["nick_name"] = "演示用户";
    user["quota"] = Json::Int64(10737418240LL);
    user["privilege"]["packCode"] = "vip";
    user["privilege"]["maxDownloadSpeed"] = 50;
    user["privilege"]["maxDownloadTaskCount"] = 99;
    user["privilege"]["maxUploadTaskCount"] = upload_task_limit;
    Json::Value& tree = user["tree"];
    tree.append(seeded_file("big1.bin", big_size + 1));
    tree.append(seeded_file("big2.bin", big_size + 2));
    tree.append(seeded_file("small.bin", 5000));
    Json::Value notes;
    notes["name"] = "notes.txt";
    notes["text"] = "a few words\n";
    tree.append(notes);
    Json::Value folder;
    folder["name"] = "相册";
    folder["folder"] = true;
    folder["children"].append(seeded_file("inside.jpg", 3000));
    tree.append(folder);
    Json::Value seed;
    seed["users"].append(user);
    return seed;
}

class client_transfers : public service_suite {
protected:
    void seed(int upload_task_limit = 999) {
        const Json::Value answer = svc->control("/__control/seed", demo_seed(upload_task_limit));
        ASSERT_TRUE(answer["ok"].asBool()) << answer.toStyledString();
        svc->service.control("DELETE", "/__control/faults", "");
    }

    // Every upload's first request held by the service until the faults are cleared.
    bool hold_pre_uploads() {
        Json::Value held;
        held["path"] = "/cfi/fs/upload/v2/initialize";
        held["hold"] = true;
        held["times"] = -1;
        return svc->control("/__control/faults", held)["ok"].asBool();
    }

    // The suite's sign-in, once the main window shows the user's name.
    static int sign_in(automation& ui) {
        const int main = service_suite::sign_in(ui);
        return main != 0 && ui.wait(main, "nicknameText", "text", "演示用户") ? main : 0;
    }

    // Signs in again with the remembered account; the main window.
    static int sign_in_again(automation& ui) {
        const int login = ui.find_window("CloudClientLoginWnd");
        if (login == 0 || !ui.wait(login, "editUsername", "text", demo_account) ||
            !ui.type(login, "editPassword", demo_password) || !ui.click(login, "btnLogin"))
            return 0;
        return ui.find_window("CloudClientMainFrame");
    }
    // Signs in again and opens the transfer list: the main window, 0 when either fails.
    static int transfers_after_restart(automation& ui) {
        const int main = sign_in_again(ui);
        return main != 0 && ui.click(main, "optionTransList") ? main : 0;
    }
    // The demo user's live items: id -> item.
    static std::map<std::string, Json::Value> tree() {
        std::map<std::string, Json::Value> items;
        const Json::Value listed = svc->control_get("/__control/tree?user_id=10001");
        for (const Json::Value& item : listed["items"])
            if (item["live"].asBool()) items[item["resourceId"].asString()] = item;
        return items;
    }
    static std::string root_id() {
        return svc->control_get("/__control/tree?user_id=10001")["root_id"].asString();
    }
    // The live item named name in the folder; empty when none.
    static std::string item_named(const std::string& parent, const std::string& name) {
        for (const auto& [id, item] : tree())
            if (item["parentId"].asString() == parent && item["name"].asString() == name) return id;
        return {};
    }
    static std::string content(const std::string& id) {
        return svc->service.control("GET", "/__control/content?user_id=10001&id=" + id, "");
    }

    static bool drop(automation& ui, int window, const std::vector<std::string>& paths) {
        Json::Value r;
        r["cmd"] = "drop";
        r["window"] = window;
        for (const auto& p : paths) r["uris"].append(p);
        return ui.call(r)["ok"].asBool();
    }
    static int rows(automation& ui, int window, const std::string& list) {
        return static_cast<int>(ui.row_names(window, list).size());
    }
    static std::string status(automation& ui, int window, const std::string& row) {
        return ui.control(window, row)["attributes"]["task_status"].asString();
    }
    // Answers the question box that the window shows with the button.
    static bool answer_box(automation& ui, const std::string& button, std::string* text = nullptr,
                           int timeout_ms = test_support::wait_limit_ms()) {
        const int box = ui.find_window("CloudClientMessageBox", timeout_ms);
        if (box == 0) return false;
        if (text) *text = ui.text(box, "textMessage");
        return ui.click(box, button);
    }
    // The demo tree with names that lead out of the download folder, and a
    // folder "evil" that holds such a name.
    void seed_hostile_names() {
        Json::Value seed = demo_seed(999);
        Json::Value& tree = seed["users"][0]["tree"];
        tree.append(seeded_file("../escape.bin", 100));
        tree.append(seeded_file("../../victim2.txt", 100));
        tree.append(seeded_file(crowded_name, 100));
        Json::Value evil;
        evil["name"] = "evil";
        evil["folder"] = true;
        evil["children"].append(seeded_file("../x.bin", 100));
        tree.append(evil);
        const Json::Value answer = svc->control("/__control/seed", seed);
        ASSERT_TRUE(answer["ok"].asBool()) << answer.toStyledString();
        svc->service.control("DELETE", "/__control/faults", "");
    }

    // The demo user and a second account ("other", signed in between the
    // demo user's sign-ins).
    void seed_with_another_account() {
        Json::Value seed = demo_seed(999);
        Json::Value other = seed["users"][0];
        other["user_id"] = 10002;
        other["passport"] = other_account;
        other["password"] = other_password;
        other["phone"] = "13800000002";
        other["nick_name"] = "另一用户";
        other["tree"] = Json::Value(Json::arrayValue);
        other["tree"].append(seeded_file("small.bin", 5000));
        seed["users"].append(other);
        const Json::Value answer = svc->control("/__control/seed", seed);
        ASSERT_TRUE(answer["ok"].asBool()) << answer.toStyledString();
        svc->service.control("DELETE", "/__control/faults", "");
    }
    static constexpr const char* other_account = "other";
    static constexpr const char* other_password = "other1234";
    // Logs the window's user out and signs the account in: its main window, 0 when a step failed.
    static int switch_account(automation& ui, int main, const std::string& account,
                              const std::string& password, const std::string& nickname) {
        if (!ui.close(main, 1) || !ui.window_gone(main)) return 0;
        const int login = ui.find_window("CloudClientLoginWnd");
        if (login == 0 || !enter_account(ui, login, account, password)) return 0;
        const int next = ui.find_window("CloudClientMainFrame");
        return next != 0 && ui.wait(next, "nicknameText", "text", nickname) ? next : 0;
    }
    // Downloads big1.bin into the folder, pauses it and kills the client
    // before its engine lets go of the file: the user's database says the
    // file is in the engine's hands. The row's id.
    std::string kill_while_the_engine_holds(const client_home& home, const std::string& folder);

    // The demo tree with more items added to its root.
    void seed_adding(const std::vector<Json::Value>& items) {
        Json::Value seed = demo_seed(999);
        for (const Json::Value& item : items) seed["users"][0]["tree"].append(item);
        const Json::Value answer = svc->control("/__control/seed", seed);
        ASSERT_TRUE(answer["ok"].asBool()) << answer.toStyledString();
        svc->service.control("DELETE", "/__control/faults", "");
    }
    // The live items named name in the folder, by id.
    static std::vector<std::string> items_named(const std::string& parent, const std::string& name) {
        std::vector<std::string> ids;
        for (const auto& [id, item] : tree())
            if (item["parentId"].asString() == parent && item["name"].asString() == name) ids.push_back(id);
        return ids;
    }
    // Deletes a running download by its row and waits until the delayed
    // deletion has deleted its partial file: every path handed over before
    // it has been through a pass.
    static bool delete_running_download(automation& ui, int main, const std::string& id,
                                        const std::string& part) {
        // The manager may make the file before the window lists its row.
        if (!eventually([&] { return fs::exists(part); }) ||
            !ui.wait(main, "downloadingList/" + id, "exists", true))
            return false;
        if (!ui.click_async(main, "downloadingList/" + id + "/btnDeleteTask")) return false;
        return ui.wait(main, "downloadingList/" + id, "exists", false) &&
               eventually([&] { return !fs::exists(part) && !fs::exists(part + ".aria2"); });
    }

    // Ticks the items in the file list and downloads them into the folder,
    // chosen in the download-folder dialog through its folder chooser.
    // Ticks exactly these rows of my disk and presses 下载: the download
    // dialog's window, 0 when a step failed.
    static int open_download_dialog(automation& ui, int main, const std::vector<std::string>& ids) {
        const auto step = [](bool ok, const char* what) {
            if (!ok) ADD_FAILURE() << "open the download dialog: " << what;
            return ok;
        };
        if (!step(ui.click(main, "optionMyDisk"), "my disk")) return 0;
        for (const auto& id : ids)
            if (!step(ui.wait(main, "fileList/" + id, "exists", true), "listed")) return 0;
        // The ticks of an earlier download stay: exactly the wanted rows are ticked.
        for (const auto& row : ui.row_names(main, "fileList")) {
            const std::string box = "fileList/" + row + "/checkboxSelectItem";
            const bool wanted = std::find(ids.begin(), ids.end(), row) != ids.end();
            if (ui.control(main, box)["selected"].asBool() != wanted && !step(ui.click(main, box), "ticked"))
                return 0;
        }
        if (!step(ui.click_async(main, "btnDownload"), "download")) return 0;
        const int dialog = ui.find_window("CloudClientSetSavePath");
        step(dialog != 0, "dialog");
        return dialog;
    }
    // Pauses a running download row with its own button, once the engine has
    // written bytes into part when one is named.
    static bool pause_running(automation& ui, int main, const std::string& row,
                              const std::string& part = {}) {
        const auto step = [](bool ok, const char* what) {
            if (!ok) ADD_FAILURE() << "pause a running row: " << what;
            return ok;
        };
        return step(ui.wait(main, row, "attribute:task_status", "active"), "running") &&
               step(part.empty() || eventually([&] { return fs::exists(part) && fs::file_size(part) > 0; }),
                    "bytes written") &&
               step(ui.click(main, row + "/btnControlDownloadTask"), "pressed") &&
               step(ui.wait(main, row, "attribute:task_status", "pause"), "paused");
    }
    // A row that reads stopped has a file the engine has let go of: the
    // client holds it open no more, and no byte lands in it afterwards,
    // looked at where a late write would have landed (once the client no
    // longer holds it).
    static void expect_let_go(pid_t client, const std::string& part, const char* stop) {
        EXPECT_FALSE(test_support::has_open(client, part)) << stop << ": reads stopped with its file open";
        const test_support::file_state stopped = test_support::state_of(part);
        EXPECT_TRUE(stopped.exists) << stop;
        EXPECT_TRUE(eventually([&] { return !test_support::has_open(client, part); })) << stop;
        const test_support::file_state later = test_support::state_of(part);
        EXPECT_TRUE(later == stopped)
            << stop << ": written after its row read stopped (size " << stopped.size << " -> " << later.size
            << ", mtime " << stopped.mtime_ns << " -> " << later.mtime_ns << ")";
    }
    // Waits until the engine writes the row's file.
    static bool engine_writes(pid_t client, const std::string& part) {
        return eventually([&] { return test_support::has_open(client, part) && fs::file_size(part) > 0; });
    }
    // Sets how many downloads run at once in the settings, as the user does.
    static bool set_running_downloads(automation& ui, int main, int count) {
        if (!ui.click(main, "btnConfig")) return false;
        const int menu = ui.find_window("Menu");
        if (menu == 0 || !ui.click(menu, "menuConfig")) return false;
        const int config = ui.find_window("CloudClientConfig");
        Json::Value pick;
        pick["cmd"] = "pick";
        pick["window"] = config;
        pick["name"] = "comboDownloadTaskCount";
        pick["index"] = count;  // the first item is " 智能", then 1 to 5
        return config != 0 && ui.click(config, "optionTransmission") && ui.call(pick)["ok"].asBool() &&
               ui.click(config, "btnTransmissionOK") && ui.window_gone(config);
    }
    // queued: the download makes rows, and the client brings its download
    // list for them.
    static bool download_into(automation& ui, int main, const std::vector<std::string>& ids,
                              const std::string& folder, bool queued = true) {
        const auto step = [](bool ok, const char* what) {
            if (!ok) ADD_FAILURE() << "download into a folder: " << what;
            return ok;
        };
        const int dialog = open_download_dialog(ui, main, ids);
        if (!step(dialog != 0 && ui.click_async(dialog, "btnBrowse"), "dialog")) return false;
        if (!step(ui.answer_chooser({folder}, "请选择下载保存位置"), "chooser")) return false;
        if (!step(ui.wait(dialog, "editPath", "text", folder), "path shown")) return false;
        // The dialog checks the folder chosen under a toast, which drops a
        // press meanwhile (also one sent before the check began): pressed
        // until the dialog takes it and goes. A press while the confirmed
        // folder is checked again is dropped in turn.
        if (!step(eventually([&] {
                      ui.click(dialog, "btnDownload");
                      return ui.find_window("CloudClientSetSavePath", 0) == 0;
                  }),
                  "confirmed"))
            return false;
        // The client brings its download list once the rows are in: a later
        // press of my disk's rows must not meet that page coming late.
        return step(ui.window_gone(dialog), "dialog closed") &&
               (!queued || step(ui.wait(main, "downloadingList", "visible", true), "download list shown"));
    }
    // Whether a toast shows the text now or within the wait.
    static bool toast_says(automation& ui, const std::string& text) {
        return eventually([&] {
            Json::Value r;
            r["cmd"] = "windows";
            const Json::Value all = ui.call(r);
            for (const Json::Value& w : all["windows"])
                if (w["class"].asString() == "CloudClientToastWnd" &&
                    ui.text(w["id"].asInt(), "textToastMsg") == text)
                    return true;
            return false;
        });
    }
    // Once no toast shows: each holds a thread of the window while it shows.
    static bool no_toast(automation& ui) {
        return eventually([&] { return ui.find_window("CloudClientToastWnd", 0) == 0; });
    }
    // The next request for the file's download address that reaches the
    // service waits there until the faults are cleared.
    static void hold_download_of(const std::string& name) {
        Json::Value hold;
        hold["path"] = "/" + name;
        hold["suffix"] = true;
        hold["hold"] = true;
        ASSERT_TRUE(svc->control("/__control/faults", hold)["ok"].asBool());
    }
    static bool one_download_held() {
        return eventually([] { return svc->control_get("/__control/faults")["held"].asInt() == 1; });
    }
    // How many download requests for the file have reached the service.
    static int downloads_served(const std::string& name) {
        int served = 0;
        const Json::Value log = svc->control_get("/__control/requests");
        for (const Json::Value& r : log["requests"]) {
            const std::string path = r["path"].asString();
            if (path.rfind("/dl/", 0) == 0 && path.ends_with("/" + name)) ++served;
        }
        return served;
    }
    // How many rows of a list are named id.
    static int rows_named(automation& ui, int window, const std::string& list, const std::string& id) {
        const auto names = ui.row_names(window, list);
        return static_cast<int>(std::count(names.begin(), names.end(), id));
    }
    // Chooses what happens when all transfers are done, in the tray menu's sub-menu.
    static bool choose_after_finish(automation& ui, const std::string& item) {
        const int menu = ui.pick_tray_menu("menuOperationAfterFinish");
        if (menu == 0) return false;
        int sub = 0;
        eventually([&] {
            Json::Value r;
            r["cmd"] = "windows";
            const Json::Value reply = ui.call(r);
            for (const Json::Value& w : reply["windows"]) {
                const int id = w["id"].asInt();
                if (w["class"].asString() == "Menu" && id != menu && ui.control(id, item).isMember("name"))
                    sub = id;
            }
            return sub != 0;
        });
        return sub != 0 && ui.click(sub, item) && ui.window_gone(menu);
    }
};

TEST_F(client_transfers, uploads_by_chooser_and_by_drop_arrive_byte_for_byte) {
    seed();
    client_home home;
    temp_dir local;
    const std::string a = local.path + "/a.bin", b = local.path + "/报告 b.txt";
    write_file(a, pattern(300000, 'a'));
    write_file(b, pattern(1234, 'b'));
    const std::string tree_folder = local.path + "/上传相册";
    write_file(tree_folder + "/one.jpg", pattern(5000, 'c'));
    write_file(tree_folder + "/深/two.jpg", pattern(7000, 'd'));
    write_file(tree_folder + "/深/更深/three.jpg", pattern(9000, 'e'));
    const std::string dropped = local.path + "/dropped.dat";
    write_file(dropped, pattern(4096, 'f'));

    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string root = root_id();

    // Two files through the open-file chooser.
    ASSERT_TRUE(ui.click_async(main, "btnUploadFile"));
    ASSERT_TRUE(ui.answer_chooser({a, b}, "上传"));
    // A folder tree dropped together with a file, the folder as a file: URI.
    ASSERT_TRUE(drop(ui, main, {"file://" + tree_folder + "/", dropped}));

    EXPECT_TRUE(eventually([&] { return rows(ui, main, "uploadFinishList") == 6; }))
        << rows(ui, main, "uploadFinishList") << " finished, " << rows(ui, main, "uploadingList")
        << " running";
    EXPECT_EQ(rows(ui, main, "uploadingList"), 0);
    EXPECT_TRUE(ui.control(main, "optionUpload")["selected"].asBool()) << "the upload page came forward";

    const std::string album = item_named(root, "上传相册");
    ASSERT_FALSE(album.empty());
    const std::string deep = item_named(album, "深");
    const std::string deeper = item_named(deep, "更深");
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {a, {root, "a.bin"}},
        {b, {root, "报告 b.txt"}},
        {dropped, {root, "dropped.dat"}},
        {tree_folder + "/one.jpg", {album, "one.jpg"}},
        {tree_folder + "/深/two.jpg", {deep, "two.jpg"}},
        {tree_folder + "/深/更深/three.jpg", {deeper, "three.jpg"}},
    };
    for (const auto& [path, where] : expected) {
        const std::string id = item_named(where.first, where.second);
        ASSERT_FALSE(id.empty()) << where.second;
        EXPECT_EQ(content(id), read_file(path)) << where.second;
    }

    // A folder through the folder chooser.
    const std::string second = local.path + "/第二";
    write_file(second + "/x.txt", pattern(100, 'g'));
    ASSERT_TRUE(ui.click(main, "optionMyDisk"));
    ASSERT_TRUE(ui.click_async(main, "btnUploadFolder"));
    ASSERT_TRUE(ui.answer_chooser({second}, "请选择要上传的文件夹"));
    EXPECT_TRUE(eventually([&] { return rows(ui, main, "uploadFinishList") == 7; }));
    const std::string x = item_named(item_named(root, "第二"), "x.txt");
    ASSERT_FALSE(x.empty());
    EXPECT_EQ(content(x), read_file(second + "/x.txt"));

    // One finished row cleared by its own button, the rest by the list's, which asks first.
    // The toast of the folder upload holds the window for a second.
    ASSERT_TRUE(eventually([&] { return ui.find_window("CloudClientToastWnd", 0) == 0; }));
    const std::vector<std::string> finished = ui.row_names(main, "uploadFinishList");
    ASSERT_FALSE(finished.empty());
    ASSERT_TRUE(ui.click(main, "uploadFinishList/" + finished.front() + "/btnCleanTask"));
    EXPECT_TRUE(eventually([&] { return rows(ui, main, "uploadFinishList") == 6; }));
    ASSERT_TRUE(ui.click_async(main, "btnCleanAllUploadFinishedTask"));
    std::string question;
    ASSERT_TRUE(answer_box(ui, "btnOK", &question));
    EXPECT_EQ(question, "确定要清除所有已完成的任务吗？");
    EXPECT_TRUE(eventually([&] { return rows(ui, main, "uploadFinishList") == 0; }));
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// A folder to upload holds links a stranger planted, out of it and to what
// cannot be read to an end: only its own files go to the cloud (a link to one
// of them too), and a toast says what was left out.
TEST_F(client_transfers, a_folder_upload_sends_nothing_from_outside_the_folder_and_says_what_it_left_out) {
    seed();
    client_home home;
    temp_dir local;
    const std::string secret = local.path + "/outside/secret.txt";
    write_file(secret, "the secret of another folder");
    const std::string chosen = local.path + "/收到的文件夹";
    write_file(chosen + "/a.txt", pattern(2000, 'a'));
    fs::create_directories(chosen + "/sub");
    const struct {
        const char* link;
        const char* target;
    } planted[] = {
        {"out.txt", "../outside/secret.txt"},
        {"sub/rel.txt", "../../outside/secret.txt"},
        {"shadow", "/etc/shadow"},
        {"zero", "/dev/zero"},
        {"loop", "loop"},
    };
    for (const auto& p : planted) fs::create_symlink(p.target, chosen + "/" + p.link);
    ASSERT_EQ(::mkfifo((chosen + "/pipe").c_str(), 0600), 0);
    fs::create_symlink("a.txt", chosen + "/in.txt");

    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.click_async(main, "btnUploadFolder"));
    ASSERT_TRUE(ui.answer_chooser({chosen}, "请选择要上传的文件夹"));
    EXPECT_TRUE(toast_says(ui, "已跳过6项链接或特殊文件（收到的文件夹/loop等），未上传"));
    EXPECT_TRUE(eventually([&] { return rows(ui, main, "uploadFinishList") == 2; }))
        << rows(ui, main, "uploadFinishList") << " finished, " << rows(ui, main, "uploadingList")
        << " running";
    EXPECT_EQ(rows(ui, main, "uploadingList"), 0);

    const std::string folder = item_named(root_id(), "收到的文件夹");
    ASSERT_FALSE(folder.empty());
    for (const char* name : {"a.txt", "in.txt"}) {
        const std::string id = item_named(folder, name);
        ASSERT_FALSE(id.empty()) << name;
        EXPECT_EQ(content(id), read_file(chosen + "/a.txt")) << name;
    }
    for (const char* name : {"out.txt", "shadow", "zero", "loop", "pipe"})
        EXPECT_EQ(item_named(folder, name), "") << name << " was uploaded";
    const std::string sub = item_named(folder, "sub");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ(item_named(sub, "rel.txt"), "") << "rel.txt was uploaded";
    ASSERT_TRUE(no_toast(ui));
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// A folder upload's rows wait through a restart (its pre-uploads held, the
// client killed), and meanwhile files of the folder, a link in it and a
// sub-folder are swapped for links to secrets outside it: those rows fail as
// an unreadable file does, and the folder's own files still arrive whole.
TEST_F(client_transfers, a_folder_uploads_files_swapped_for_links_out_while_it_waited_send_nothing) {
    seed();
    ASSERT_TRUE(hold_pre_uploads());
    client_home home;
    temp_dir local;
    const std::string outside = local.path + "/outside";
    for (const char* name : {"b.txt", "c.txt", "in.txt", "d.txt"})
        write_file(outside + "/" + name, std::string("the secret of ") + name);
    const std::string chosen = local.path + "/等待的文件夹";
    write_file(chosen + "/a.txt", pattern(2000, 'a'));
    write_file(chosen + "/b.txt", pattern(3000, 'b'));
    write_file(chosen + "/c.txt", pattern(4000, 'c'));
    write_file(chosen + "/e.txt", pattern(5000, 'e'));
    write_file(chosen + "/sub/d.txt", pattern(6000, 'd'));
    fs::create_symlink("a.txt", chosen + "/in.txt");
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(ui.click_async(main, "btnUploadFolder"));
        ASSERT_TRUE(ui.answer_chooser({chosen}, "请选择要上传的文件夹"));
        // Listed only once the task table holds them.
        ASSERT_TRUE(eventually([&] { return rows(ui, main, "uploadingList") == 6; }));
        ::kill(client.id(), SIGKILL);
        client.wait_exit();
    }
    const struct {
        const char* path;
        std::string target;
    } swapped[] = {
        {"b.txt", "../outside/b.txt"},
        {"c.txt", outside + "/c.txt"},
        {"in.txt", "../outside/in.txt"},
        {"sub", "../outside"},
    };
    for (const auto& s : swapped) {
        const std::string path = chosen + "/" + s.path;
        if (!fs::is_symlink(path)) fs::rename(path, local.path + "/moved_" + s.path);
        fs::remove(path);
        fs::create_symlink(s.target, path);
    }
    svc->service.control("DELETE", "/__control/faults", "");

    // A failed row is tried again a few times before it stays failed.
    client_process client(home, svc->settings_file, {{"VELTRA_RETRY_STEP_MS", "50"}});
    auto& ui = client.ui();
    const int main = transfers_after_restart(ui);
    ASSERT_NE(main, 0);
    std::map<std::string, std::string> failed;  // name -> what its row says
    EXPECT_TRUE(eventually([&] {
        failed.clear();
        for (const std::string& id : ui.row_names(main, "uploadingList")) {
            const Json::Value row = ui.control(main, "uploadingList/" + id);
            if (row["attributes"]["task_status"].asString() == "error")
                failed[row["attributes"]["res_name"].asString()] =
                    ui.text(main, "uploadingList/" + id + "/fileSchedule");
        }
        return failed.size() == 4 && rows(ui, main, "uploadFinishList") == 2;
    })) << failed.size()
        << " failed, " << rows(ui, main, "uploadFinishList") << " finished";
    for (const char* name : {"b.txt", "c.txt", "in.txt", "d.txt"}) {
        ASSERT_TRUE(failed.count(name)) << name;
        EXPECT_NE(failed[name].find("本地文件读取失败"), std::string::npos) << name << ": " << failed[name];
    }

    const std::string folder = item_named(root_id(), "等待的文件夹");
    ASSERT_FALSE(folder.empty());
    for (const char* name : {"a.txt", "e.txt"}) {
        const std::string id = item_named(folder, name);
        ASSERT_FALSE(id.empty()) << name;
        EXPECT_EQ(content(id), read_file(chosen + "/" + name)) << name;
    }
    for (const char* name : {"b.txt", "c.txt", "in.txt"}) EXPECT_EQ(item_named(folder, name), "") << name;
    const std::string sub = item_named(folder, "sub");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ(item_named(sub, "d.txt"), "");
    for (const auto& [id, item] : tree())
        EXPECT_EQ(content(id).find("the secret of"), std::string::npos) << item["name"].asString();
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// Five uploads run at once: the sixth file of a folder waits while the
// others' pre-uploads are held, and is swapped for a link to a secret
// outside the folder before its turn comes. Its row fails; the rest arrive.
TEST_F(client_transfers, a_folder_uploads_waiting_file_swapped_for_a_link_out_sends_nothing) {
    seed();
    ASSERT_TRUE(hold_pre_uploads());
    client_home home;
    temp_dir local;
    const std::string secret = local.path + "/outside/secret.txt";
    write_file(secret, "the secret of another folder");
    const std::string chosen = local.path + "/六个文件";
    for (char c = 'a'; c < 'g'; ++c)
        write_file(chosen + "/" + std::string(1, c) + ".txt", pattern(1000 + 100 * (c - 'a'), c));

    client_process client(home, svc->settings_file, {{"VELTRA_RETRY_STEP_MS", "50"}});
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.click_async(main, "btnUploadFolder"));
    ASSERT_TRUE(ui.answer_chooser({chosen}, "请选择要上传的文件夹"));
    std::string waiting;  // the row's id
    ASSERT_TRUE(eventually([&] {
        int active = 0;
        waiting.clear();
        for (const std::string& id : ui.row_names(main, "uploadingList")) {
            const std::string shown = status(ui, main, "uploadingList/" + id);
            active += shown == "active";
            if (shown == "waiting") waiting = id;
        }
        return active == 5 && !waiting.empty();
    }));
    const Json::Value row = ui.control(main, "uploadingList/" + waiting)["attributes"];
    const std::string path = row["res_local_path"].asString(), name = row["res_name"].asString();
    ASSERT_EQ(path, chosen + "/" + name);
    fs::rename(path, local.path + "/" + name);
    fs::create_symlink("../outside/secret.txt", path);
    svc->service.control("DELETE", "/__control/faults", "");

    EXPECT_TRUE(eventually([&] {
        return rows(ui, main, "uploadFinishList") == 5 &&
               status(ui, main, "uploadingList/" + waiting) == "error";
    })) << rows(ui, main, "uploadFinishList")
        << " finished";
    EXPECT_NE(ui.text(main, "uploadingList/" + waiting + "/fileSchedule").find("本地文件读取失败"),
              std::string::npos);
    const std::string folder = item_named(root_id(), "六个文件");
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(item_named(folder, name), "") << name << " was uploaded";
    for (char c = 'a'; c < 'g'; ++c) {
        const std::string file = std::string(1, c) + ".txt";
        if (file == name) continue;
        const std::string id = item_named(folder, file);
        ASSERT_FALSE(id.empty()) << file;
        EXPECT_EQ(content(id), read_file(chosen + "/" + file)) << file;
    }
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// The membership allows three upload tasks: a drop of four files is refused
// as a whole, and the user is told why.
TEST_F(client_transfers, a_drop_beyond_the_task_limit_is_refused_with_a_toast) {
    seed(3);
    client_home home;
    temp_dir local;
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(local.path + "/f" + std::to_string(i) + ".txt");
        write_file(files.back(), pattern(100, static_cast<char>('a' + i)));
    }
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(drop(ui, main, files));
    const int toast = ui.find_window("CloudClientToastWnd");
    ASSERT_NE(toast, 0);
    // The window is there a moment before its text.
    EXPECT_TRUE(ui.wait(toast, "textToastMsg", "text", "当前任务超过最大任务数，上传失败"))
        << ui.text(toast, "textToastMsg");
    EXPECT_EQ(rows(ui, main, "uploadingList"), 0);
    EXPECT_EQ(rows(ui, main, "uploadFinishList"), 0);
    EXPECT_TRUE(item_named(root_id(), "f0.txt").empty());
    // Within the limit the same drop is taken.
    ASSERT_TRUE(ui.window_gone(toast));
    ASSERT_TRUE(drop(ui, main, {files[0], files[1], files[2]}));
    EXPECT_TRUE(eventually([&] { return rows(ui, main, "uploadFinishList") == 3; }));
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// The accounts of the default seed as scripts/run.sh offers them: demo
// downloads its folder of pictures (four files, one in a sub-folder) whole;
// the free account's limit of three tasks refuses its folder of four.
TEST_F(client_transfers, the_seeded_accounts_download_a_folder_of_four_as_their_limits_say) {
    ASSERT_TRUE(svc->reseed_demo([](Json::Value&) {}));
    struct account_case {
        const char* passport;
        const char* password;
        const char* nick_name;
        const char* folder;
        std::vector<std::string> files;  // under the folder; none when refused
    };
    for (const account_case& c : {account_case{"demo",
                                               "demo1234",
                                               "演示用户",
                                               "图片",
                                               {"sunrise.jpg", "lake.png", "forest.jpg", "旅行/beach.png"}},
                                  account_case{"limited", "limited1234", "免费用户", "照片", {}}}) {
        SCOPED_TRACE(c.passport);
        std::map<std::string, std::string> ids;  // path under the root -> id
        const Json::Value listed = svc->control_get(std::string("/__control/tree?passport=") + c.passport);
        std::map<std::string, Json::Value> by_id;
        for (const Json::Value& item : listed["items"]) by_id[item["resourceId"].asString()] = item;
        const std::function<std::string(const std::string&)> path_of = [&](const std::string& id) {
            const Json::Value& item = by_id[id];
            const std::string parent = item["parentId"].asString();
            return parent == listed["root_id"].asString() ? item["name"].asString()
                                                          : path_of(parent) + "/" + item["name"].asString();
        };
        for (const auto& [id, item] : by_id)
            if (id != listed["root_id"].asString()) ids[path_of(id)] = id;
        ASSERT_TRUE(ids.count(c.folder));

        client_home home;
        temp_dir chosen;
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_TRUE(login != 0 && enter_account(ui, login, c.passport, c.password));
        const int main = ui.find_window("CloudClientMainFrame");
        ASSERT_NE(main, 0);
        ASSERT_TRUE(ui.wait(main, "nicknameText", "text", c.nick_name));
        ASSERT_TRUE(download_into(ui, main, {ids[c.folder]}, chosen.path, !c.files.empty()));
        if (c.files.empty()) {
            // A folder's download first shows that its tasks are being made.
            EXPECT_TRUE(eventually([&] {
                const int toast = ui.find_window("CloudClientToastWnd", 0);
                return toast != 0 && ui.text(toast, "textToastMsg") == "当前任务超过最大任务数，下载失败";
            }));
            EXPECT_EQ(rows(ui, main, "downloadingList"), 0);
            EXPECT_EQ(rows(ui, main, "downloadFinishList"), 0);
        } else {
            EXPECT_TRUE(eventually([&] {
                return rows(ui, main, "downloadFinishList") == static_cast<int>(c.files.size());
            })) << rows(ui, main, "downloadFinishList")
                << " finished";
            for (const std::string& file : c.files) {
                const std::string path = std::string(c.folder) + "/" + file;
                ASSERT_TRUE(ids.count(path)) << path;
                EXPECT_EQ(read_file(chosen.path + "/" + path),
                          svc->service.control("GET", std::string("/__control/content?passport=") +
                                                          c.passport + "&id=" + ids[path]))
                    << path;
            }
        }
        ui.close(main, 2);
        EXPECT_EQ(client.wait_exit(), 0);
    }
}

TEST_F(client_transfers, the_selection_downloads_into_the_chosen_folder) {
    seed();
    client_home home;
    temp_dir chosen;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string root = root_id();
    const std::string small = item_named(root, "small.bin"), notes = item_named(root, "notes.txt");
    const std::string album = item_named(root, "相册");
    ASSERT_TRUE(download_into(ui, main, {small, notes, album}, chosen.path));
    EXPECT_TRUE(eventually([&] { return rows(ui, main, "downloadFinishList") == 3; }))
        << rows(ui, main, "downloadFinishList") << " finished, " << rows(ui, main, "downloadingList")
        << " running";
    EXPECT_TRUE(ui.control(main, "optionDownload")["selected"].asBool()) << "the download page came forward";
    // Nothing runs any more: the list's button offers to start all again.
    EXPECT_TRUE(ui.wait(main, "btnStartAllDownloadingTask", "text", "全部开始"));
    EXPECT_EQ(read_file(chosen.path + "/small.bin"), content(small));
    EXPECT_EQ(read_file(chosen.path + "/notes.txt"), content(notes));
    EXPECT_EQ(read_file(chosen.path + "/相册/inside.jpg"), content(item_named(album, "inside.jpg")));
    EXPECT_FALSE(fs::exists(chosen.path + "/small.bin.aria2"));
    const std::string picture = chosen.path + "/finished.png";
    ASSERT_TRUE(ui.screenshot(main, picture, false));
    keep_reference(picture, "transfers_download_finished.png");
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// Pause and start by the row's button and by the list's; a running download
// deleted leaves nothing on disk once the delayed deletion ran and, being no
// completion, does not run the action chosen for the end of all transfers.
// The next download that completes does: "shut down" reaches the power layer.
TEST_F(client_transfers, row_and_list_buttons_and_shut_down_when_done) {
    seed();
    client_home home;
    temp_dir chosen;
    const std::string power_record = home.root.path + "/power.log";
    client_process client(home, svc->settings_file, {{"VELTRA_POWER_RECORD", power_record}});
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string root = root_id();
    const std::string big1 = item_named(root, "big1.bin"), big2 = item_named(root, "big2.bin");
    ASSERT_TRUE(choose_after_finish(ui, "menuShutdownAfterFinish"));
    ASSERT_TRUE(download_into(ui, main, {big1, big2}, chosen.path));
    const std::string row1 = "downloadingList/" + big1, row2 = "downloadingList/" + big2;
    ASSERT_TRUE(ui.wait(main, row1, "attribute:task_status", "active"));
    ASSERT_TRUE(ui.wait(main, row2, "attribute:task_status", "active"));
    EXPECT_EQ(ui.text(main, "btnStartAllDownloadingTask"), "全部暂停");

    // The row's own button pauses and starts its task.
    ASSERT_TRUE(ui.click(main, row1 + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, row1, "attribute:task_status", "pause")) << status(ui, main, row1);
    EXPECT_EQ(status(ui, main, row2), "active");
    ASSERT_TRUE(ui.click(main, row1 + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, row1, "attribute:task_status", "active")) << status(ui, main, row1);
    // The list's button pauses all and starts all.
    ASSERT_TRUE(ui.click(main, "btnStartAllDownloadingTask"));
    EXPECT_TRUE(ui.wait(main, "btnStartAllDownloadingTask", "text", "全部开始"));
    EXPECT_TRUE(ui.wait(main, row1, "attribute:task_status", "pause"));
    EXPECT_TRUE(ui.wait(main, row2, "attribute:task_status", "pause"));
    ASSERT_TRUE(ui.click(main, "btnStartAllDownloadingTask"));
    EXPECT_TRUE(ui.wait(main, "btnStartAllDownloadingTask", "text", "全部暂停"));
    EXPECT_TRUE(ui.wait(main, row1, "attribute:task_status", "active"));
    EXPECT_TRUE(ui.wait(main, row2, "attribute:task_status", "active"));

    // Delete one running download by its row, cancel the other with the list's button.
    const std::string part1 = chosen.path + "/big1.bin", part2 = chosen.path + "/big2.bin";
    ASSERT_TRUE(eventually([&] { return fs::exists(part1) && fs::exists(part2); }));
    ASSERT_TRUE(ui.click_async(main, row1 + "/btnDeleteTask"));
    EXPECT_TRUE(eventually([&] { return rows(ui, main, "downloadingList") == 1; }));
    ASSERT_TRUE(ui.click_async(main, "btnCancelAllDownloadingTask"));
    std::string question;
    ASSERT_TRUE(answer_box(ui, "btnOK", &question));
    EXPECT_EQ(question, "确定要取消所有进行中的任务吗？");
    EXPECT_TRUE(eventually([&] { return rows(ui, main, "downloadingList") == 0; }));
    EXPECT_EQ(ui.text(main, "optionDownload"), "下 载");
    EXPECT_TRUE(eventually([&] {
        for (const auto& p : {part1, part1 + ".aria2", part2, part2 + ".aria2"})
            if (fs::exists(p)) return false;
        return true;
    })) << "partial files are left behind";
    // The manager's finish notice would have come with the last row's end.
    EXPECT_EQ(ui.find_window("CloudClientMessageBox", 0), 0) << "a delete is no completion";
    EXPECT_TRUE(read_file(power_record).find("shutdown") == std::string::npos);
    EXPECT_EQ(rows(ui, main, "downloadFinishList"), 0);

    // A download that completes asks, and the answer shuts the machine down.
    const std::string small = item_named(root, "small.bin");
    ASSERT_TRUE(download_into(ui, main, {small}, chosen.path));
    ASSERT_TRUE(answer_box(ui, "btnOK", &question));
    EXPECT_EQ(question, "<f 2><c #333333>本次传输已全部完成，是否关机？</c></f>");
    EXPECT_TRUE(eventually([&] { return read_file(power_record).find("shutdown") != std::string::npos; }));
    EXPECT_EQ(read_file(chosen.path + "/small.bin"), content(small));
    EXPECT_FALSE(fs::exists(part1)) << "a deleted download came back";
    EXPECT_FALSE(fs::exists(part2)) << "a cancelled download came back";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// A row reads stopped only once the engine has let go of its file, however
// late the stop reaches the engine and the engine lets go (both held back
// here, as on a loaded machine): paused by its own button and by the list's,
// put back to wait when fewer downloads may run, and stopped to make room
// for a start.
TEST_F(client_transfers, a_row_reads_stopped_only_once_no_byte_lands_in_its_file) {
    seed();
    client_home home;
    temp_dir chosen;
    const std::string late = home.root.path + "/late_let_go";
    auto environment = late_engine_environment(late);
    environment["VELTRA_ENGINE_STOP_DELAY_MS"] = "1500";
    client_process client(home, svc->settings_file, environment);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string big1 = item_named(root_id(), "big1.bin"), big2 = item_named(root_id(), "big2.bin");
    const std::string row1 = "downloadingList/" + big1, row2 = "downloadingList/" + big2;
    const std::string part1 = chosen.path + "/big1.bin", part2 = chosen.path + "/big2.bin";
    ASSERT_TRUE(download_into(ui, main, {big1, big2}, chosen.path));

    ASSERT_TRUE(engine_writes(client.id(), part1));
    ASSERT_TRUE(pause_running(ui, main, row1, part1));
    expect_let_go(client.id(), part1, "its own pause");

    ASSERT_TRUE(engine_writes(client.id(), part2));
    ASSERT_TRUE(ui.click(main, "btnStartAllDownloadingTask"));
    ASSERT_TRUE(ui.wait(main, row2, "attribute:task_status", "pause"));
    expect_let_go(client.id(), part2, "pause all");

    ASSERT_TRUE(ui.click(main, "btnStartAllDownloadingTask"));
    for (const std::string& row : {row1, row2})
        ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "active"));
    ASSERT_TRUE(engine_writes(client.id(), part1) && engine_writes(client.id(), part2));
    ASSERT_TRUE(set_running_downloads(ui, main, 1));
    ASSERT_TRUE(eventually(
        [&] { return status(ui, main, row1) == "waiting" || status(ui, main, row2) == "waiting"; }));
    const bool first_waits = status(ui, main, row1) == "waiting";
    const std::string waiting = first_waits ? row1 : row2, running = first_waits ? row2 : row1;
    const std::string waiting_part = first_waits ? part1 : part2, running_part = first_waits ? part2 : part1;
    expect_let_go(client.id(), waiting_part, "fewer downloads at once");

    // Paused, then started with the one slot taken: the running one makes room.
    ASSERT_TRUE(ui.click(main, waiting + "/btnControlDownloadTask"));
    ASSERT_TRUE(ui.wait(main, waiting, "attribute:task_status", "pause"));
    ASSERT_TRUE(engine_writes(client.id(), running_part));
    ASSERT_TRUE(ui.click(main, waiting + "/btnControlDownloadTask"));
    ASSERT_TRUE(ui.wait(main, running, "attribute:task_status", "waiting"));
    expect_let_go(client.id(), running_part, "making room");
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_FALSE(read_file(late).empty()) << "the engine was not late to let go";
}

// A deleted row's partial file is deleted with its control data once the
// engine has let go of it, and nothing of it comes back: deleted under the
// engine (told of the removal later than the delayed deletion's pass), its
// control data would be written anew beside nothing.
TEST_F(client_transfers, a_deleted_rows_file_goes_with_its_control_data_for_good) {
    seed();
    client_home home;
    temp_dir chosen;
    client_process client(home, svc->settings_file, {{"VELTRA_ENGINE_STOP_DELAY_MS", "8000"}});
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string big1 = item_named(root_id(), "big1.bin"), part = chosen.path + "/big1.bin";
    ASSERT_TRUE(download_into(ui, main, {big1}, chosen.path));
    ASSERT_TRUE(ui.wait(main, "downloadingList/" + big1, "attribute:task_status", "active"));
    ASSERT_TRUE(engine_writes(client.id(), part));
    ASSERT_TRUE(delete_running_download(ui, main, big1, part));
    EXPECT_TRUE(eventually([&] { return !test_support::has_open(client.id(), part); }));
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(part + ".aria2")) << "the engine wrote its control data after the delete";
}

// Without an engine (every port of its range held by other programs, or its
// library missing) the box says why and what helps, and a download started
// meanwhile says the same in its row instead of waiting for ever: the ports
// are no reinstall's matter, a missing library no restart's. The start
// leaves no file it made.
TEST_F(client_transfers, a_download_without_an_engine_says_in_its_row_what_the_box_says) {
    seed();
    struct no_engine_case {
        const char* why;
        bool ports_taken;  // else the library is missing
        const char* box;
        const char* row;
    };
    const no_engine_case cases[] = {
        {"ports taken", true,
         "下载端口(26801-26819)均被其他程序占用，下载功能暂不可用。请关闭占用端口的程序或重启电脑后再试。",
         ports_taken_row_text},
        {"library missing", false,
         "因核心组件缺失，OrloPC客户端下载功能不可用，请重新安装客户端程序或联系客服。",
         "<f 1><c #FF0000>下载组件缺失，请重装客户端</c></f>"},
    };
    const std::string small = item_named(root_id(), "small.bin"), row = "downloadingList/" + small;
    for (const no_engine_case& c : cases) {
        SCOPED_TRACE(c.why);
        std::optional<held_engine_ports> held;
        std::optional<own_program_folder> alone;
        if (c.ports_taken) {
            held.emplace();
            ASSERT_TRUE(held->all());
        } else {
            alone.emplace(true, false);
        }
        client_home home;
        temp_dir chosen;
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int box = ui.find_window("CloudClientMessageBox");
        ASSERT_NE(box, 0);
        EXPECT_EQ(ui.text(box, "textMessage"), c.box);
        if (c.ports_taken) {
            const std::string picture = home.root.path + "/ports_taken_box.png";
            ASSERT_TRUE(ui.screenshot(box, picture, false));
            keep_reference(picture, "engine_ports_taken_box.png");
        }
        ASSERT_TRUE(ui.click(box, "btnOK"));
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(ui, main, {small}, chosen.path));
        EXPECT_TRUE(ui.wait(main, row + "/fileSchedule", "text", c.row))
            << ui.text(main, row + "/fileSchedule");
        EXPECT_EQ(status(ui, main, row), "error");
        // Refused once the file was made for the engine, which took nothing.
        EXPECT_FALSE(fs::exists(chosen.path + "/small.bin")) << "the start left the file it made";
        ui.close(main, 2);
        EXPECT_EQ(client.wait_exit(), 0);
        // Restarted with an engine, the row waits for the user's 开始, which downloads it.
        held.reset();
        alone.reset();
        client_process again(home, svc->settings_file);
        auto& ui_again = again.ui();
        const int main_again = transfers_after_restart(ui_again);
        ASSERT_NE(main_again, 0);
        EXPECT_TRUE(
            ui_again.wait(main_again, row + "/fileSchedule", "text", "<f 1><c #6B6B6B>已暂停...</c></f>"))
            << ui_again.text(main_again, row + "/fileSchedule");
        EXPECT_EQ(status(ui_again, main_again, row), "pause");
        EXPECT_EQ(ui_again.control(main_again, row + "/btnControlDownloadTask")["tooltip"].asString(),
                  "开始");
        ASSERT_TRUE(ui_again.click(main_again, row + "/btnControlDownloadTask"));
        EXPECT_TRUE(ui_again.wait(main_again, "downloadFinishList/" + small, "exists", true))
            << ui_again.text(main_again, row + "/fileSchedule");
        EXPECT_TRUE(read_file(chosen.path + "/small.bin") == content(small)) << "not the service's bytes";
        ui_again.close(main_again, 2);
        EXPECT_EQ(again.wait_exit(), 0);
    }
}

// A download whose name would lead out of the download folder, one refused
// because no free name fits beside the user's file of its name, and a folder
// holding a hostile name are error rows that never had a local file: starting
// them again or deleting them by their row or with "全部取消" deletes
// nothing, neither beside the folder nor the user's own files in it.
TEST_F(client_transfers, refused_rows_delete_nothing_when_removed) {
    seed_hostile_names();
    client_home home;
    temp_dir base;
    const std::string chosen = base.path + "/a/b";
    const std::string escaped = base.path + "/a/escape.bin", victim = base.path + "/victim2.txt";
    const std::string own = chosen + "/evil", crowded = chosen + "/" + crowded_name;
    const std::vector<std::string> kept = {escaped, victim, own, own + ".aria2", crowded};
    for (const std::string& path : kept) write_file(path, "the user's");
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string root = root_id();
    const std::string escape_id = item_named(root, "../escape.bin"),
                      victim_id = item_named(root, "../../victim2.txt");
    const std::string evil_id = item_named(root, "evil"), big1 = item_named(root, "big1.bin");
    const std::string crowded_id = item_named(root, crowded_name);
    ASSERT_TRUE(download_into(ui, main, {escape_id, victim_id, evil_id, crowded_id, big1}, chosen));
    for (const std::string& id : {escape_id, victim_id, evil_id, crowded_id})
        EXPECT_TRUE(ui.wait(main, "downloadingList/" + id, "attribute:task_status", "error")) << id;
    const std::string part = chosen + "/big1.bin";
    ASSERT_TRUE(eventually([&] { return fs::exists(part); }));

    // The toast of a folder download holds the window's input for a moment.
    if (const int toast = ui.find_window("CloudClientToastWnd", 0)) {
        ASSERT_TRUE(ui.window_gone(toast));
    }
    // The refused name's start button, then the running download's pause,
    // which the task manager handles after it.
    ASSERT_TRUE(ui.click(main, "downloadingList/" + crowded_id + "/btnControlDownloadTask"));
    ASSERT_TRUE(ui.click(main, "downloadingList/" + big1 + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, "downloadingList/" + big1, "attribute:task_status", "pause"));
    EXPECT_EQ(read_file(crowded), "the user's") << "a refused name's start deleted the user's file";
    ASSERT_TRUE(ui.click_async(main, "downloadingList/" + escape_id + "/btnDeleteTask"));
    ASSERT_TRUE(ui.wait(main, "downloadingList/" + escape_id, "exists", false));
    ASSERT_EQ(rows(ui, main, "downloadingList"), 4) << "the running download ended too soon";
    ASSERT_TRUE(ui.click_async(main, "btnCancelAllDownloadingTask"));
    ASSERT_TRUE(answer_box(ui, "btnOK"));
    EXPECT_TRUE(eventually([&] { return rows(ui, main, "downloadingList") == 0; }));
    // The pass that deletes the running download's partial file would have
    // deleted every path handed over before or with it.
    EXPECT_TRUE(eventually([&] { return !fs::exists(part) && !fs::exists(part + ".aria2"); }));
    for (const std::string& path : kept) EXPECT_EQ(read_file(path), "the user's") << path << " was deleted";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// The download rows of the user's task table with their type, "id:type" each.
std::vector<std::string> stored_downloads(const client_home& home) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    const std::string file = home.data() + "/Orlo/10001/local_storage";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT res_id, res_type FROM tasks WHERE task_type = 'download';", -1,
                               &select, nullptr) == SQLITE_OK)
            while (sqlite3_step(select) == SQLITE_ROW)
                out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 0))) +
                              ":" + reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return out;
}

// A refused folder download's row and a refused name's row come back after
// signing out and in, as they were; cancelled there they delete nothing and
// leave no row in the task table.
TEST_F(client_transfers, refused_rows_come_back_at_the_next_sign_in_and_go_for_good) {
    seed_hostile_names();
    client_home home;
    temp_dir chosen;
    const std::string own = chosen.path + "/evil", crowded = chosen.path + "/" + crowded_name;
    for (const std::string& path : {own, crowded}) write_file(path, "the user's");
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string root = root_id();
    const std::string evil_id = item_named(root, "evil"), crowded_id = item_named(root, crowded_name);
    const std::string big1 = item_named(root, "big1.bin");
    ASSERT_TRUE(download_into(ui, main, {evil_id, crowded_id, big1}, chosen.path));
    const std::string folder_text = "<f 1><c #FF0000>下载失败，文件夹中有无法用作本地文件名的名称</c></f>";
    ASSERT_TRUE(ui.wait(main, "downloadingList/" + evil_id + "/fileSchedule", "text", folder_text));
    ASSERT_TRUE(ui.wait(main, "downloadingList/" + crowded_id, "attribute:task_status", "error"));
    ASSERT_TRUE(ui.wait(main, "downloadingList/" + big1, "attribute:task_status", "active"));

    ASSERT_TRUE(ui.close(main, 1));  // log-out
    ASSERT_TRUE(ui.window_gone(main));
    main = sign_in(ui);
    ASSERT_NE(main, 0);
    EXPECT_TRUE(ui.wait(main, "downloadingList/" + evil_id + "/fileSchedule", "text", folder_text));
    EXPECT_EQ(ui.control(main, "downloadingList/" + evil_id)["attributes"]["res_type"].asString(), "folder");
    EXPECT_TRUE(ui.wait(main, "downloadingList/" + crowded_id, "attribute:task_status", "error"));
    ASSERT_TRUE(ui.wait(main, "downloadingList/" + big1, "attribute:task_status", "active"));
    const std::string part = chosen.path + "/big1.bin";
    ASSERT_TRUE(eventually([&] { return fs::exists(part); }));

    ASSERT_TRUE(ui.click(main, "optionTransList"));
    ASSERT_TRUE(ui.wait(main, "btnCancelAllDownloadingTask", "visible", true));
    ASSERT_TRUE(ui.click_async(main, "btnCancelAllDownloadingTask"));
    ASSERT_TRUE(answer_box(ui, "btnOK"));
    EXPECT_TRUE(eventually([&] { return rows(ui, main, "downloadingList") == 0; }));
    // The pass that deletes the running download's partial file would have
    // deleted the others' paths handed over with it.
    EXPECT_TRUE(eventually([&] { return !fs::exists(part) && !fs::exists(part + ".aria2"); }));
    for (const std::string& path : {own, crowded})
        EXPECT_EQ(read_file(path), "the user's") << path << " was deleted";
    ASSERT_TRUE(ui.close(main, 1));
    ASSERT_TRUE(ui.window_gone(main));
    for (const std::string& row : stored_downloads(home))
        EXPECT_TRUE(row != evil_id + ":folder" && row != crowded_id + ":file")
            << row << " stays in the task table";
    ASSERT_TRUE(ui.click(ui.find_window("CloudClientLoginWnd"), "btnClose"));
    EXPECT_EQ(client.wait_exit(), 0);
}

// A download that failed before any byte keeps its name: another file of that
// name downloaded into the folder takes a numbered one. Neither starting the
// failed row again nor deleting it touches a complete file it never wrote (the
// user's own of its name here); started again where its name is still free it
// downloads its own bytes.
TEST_F(client_transfers, a_failed_rows_start_and_delete_touch_no_file_it_never_wrote) {
    Json::Value first, second, mine;
    first["name"] = "same.bin";
    first["text"] = "ROOT-B";
    second["name"] = "same.bin";
    second["text"] = "F2-B-GOOD";
    mine["name"] = "mine.txt";
    mine["text"] = "the service's";
    seed_adding({first, second, mine});
    client_home home;
    temp_dir chosen;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string root = root_id();
    std::string failed_id, other_id;
    for (const std::string& id : items_named(root, "same.bin"))
        (content(id) == "ROOT-B" ? failed_id : other_id) = id;
    const std::string mine_id = item_named(root, "mine.txt"), big1 = item_named(root, "big1.bin");
    ASSERT_FALSE(failed_id.empty());
    ASSERT_FALSE(other_id.empty());

    // Both addresses answer that the file is gone.
    Json::Value fault;
    fault["path"] = "/fs/download/file/url";
    fault["code"] = "30603";
    fault["times"] = 2;
    ASSERT_TRUE(svc->control("/__control/faults", fault)["ok"].asBool());
    ASSERT_TRUE(download_into(ui, main, {failed_id, mine_id}, chosen.path));
    const std::string missing_text = "<f 1><c #FF0000>下载失败，文件不存在！</c></f>";
    for (const std::string& id : {failed_id, mine_id})
        ASSERT_TRUE(ui.wait(main, "downloadingList/" + id + "/fileSchedule", "text", missing_text)) << id;
    svc->service.control("DELETE", "/__control/faults", "");

    // The other file of the name lands under a free name.
    ASSERT_TRUE(download_into(ui, main, {other_id}, chosen.path));
    ASSERT_TRUE(ui.wait(main, "downloadFinishList/" + other_id, "exists", true));
    const std::string other_name =
        ui.control(main, "downloadFinishList/" + other_id)["attributes"]["res_name"].asString();
    EXPECT_EQ(other_name, "same(1).bin");
    EXPECT_EQ(read_file(chosen.path + "/" + other_name), "F2-B-GOOD");

    // The user saves a file of the other failed row's name; its start refuses
    // to write over it, its delete leaves it.
    write_file(chosen.path + "/mine.txt", "the user's");
    ASSERT_TRUE(ui.click(main, "downloadingList/" + mine_id + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, "downloadingList/" + mine_id + "/fileSchedule", "text",
                        "<f 1><c #FF0000>下载失败，本地已有同名文件</c></f>"))
        << ui.text(main, "downloadingList/" + mine_id + "/fileSchedule");
    EXPECT_EQ(read_file(chosen.path + "/mine.txt"), "the user's");
    ASSERT_TRUE(ui.click_async(main, "downloadingList/" + mine_id + "/btnDeleteTask"));
    ASSERT_TRUE(ui.wait(main, "downloadingList/" + mine_id, "exists", false));
    ASSERT_TRUE(download_into(ui, main, {big1}, chosen.path));
    ASSERT_TRUE(ui.wait(main, "downloadingList/" + big1, "attribute:task_status", "active"));
    ASSERT_TRUE(delete_running_download(ui, main, big1, chosen.path + "/big1.bin"));
    EXPECT_EQ(read_file(chosen.path + "/mine.txt"), "the user's") << "a failed row's delete deleted it";

    // Started again, the failed row downloads its own bytes under its name.
    ASSERT_TRUE(ui.click(main, "downloadingList/" + failed_id + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + failed_id, "exists", true));
    EXPECT_EQ(read_file(chosen.path + "/same.bin"), "ROOT-B");
    EXPECT_EQ(read_file(chosen.path + "/" + other_name), "F2-B-GOOD") << "the finished row's file changed";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// A file of 0 bytes downloads as any other: its row moves to 已完成 and an
// empty file is at its path, beside a file with bytes downloaded with it.
TEST_F(client_transfers, an_empty_file_downloads_to_an_empty_file) {
    seed_adding({seeded_file("empty.bin", 0)});
    client_home home;
    temp_dir chosen;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string root = root_id();
    const std::string empty = item_named(root, "empty.bin"), small = item_named(root, "small.bin");
    ASSERT_FALSE(empty.empty());
    ASSERT_TRUE(download_into(ui, main, {empty, small}, chosen.path));
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + empty, "exists", true))
        << "the row shows " << ui.text(main, "downloadingList/" + empty + "/fileSchedule");
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + small, "exists", true));
    EXPECT_TRUE(ui.row_names(main, "downloadingList").empty());
    const std::string path = chosen.path + "/empty.bin";
    ASSERT_TRUE(eventually([&] { return fs::exists(path); }));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(read_file(chosen.path + "/small.bin"), content(small));
    EXPECT_FALSE(fs::exists(path + ".aria2"));
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// A paused download whose partial file was swapped for a link (its control
// file kept) is not resumed through it: its start fails the row with a text
// and the link's target outside stays as it was. The download folder itself
// is a link the user made beforehand and chose, and works as a folder.
TEST_F(client_transfers, a_resumed_download_never_writes_through_a_link_in_place_of_its_file) {
    seed();
    client_home home;
    temp_dir base;
    const std::string real = base.path + "/real", chosen = base.path + "/chosen";
    fs::create_directories(real);
    fs::create_directory_symlink(real, chosen);
    const std::string outside = base.path + "/outside.txt";
    write_file(outside, "13 bytes only");
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string big1 = item_named(root_id(), "big1.bin");
    ASSERT_TRUE(download_into(ui, main, {big1}, chosen));
    const std::string row = "downloadingList/" + big1, part = chosen + "/big1.bin";
    ASSERT_TRUE(pause_running(ui, main, row, part));
    // The engine keeps the control data of a download it let go of.
    ASSERT_TRUE(eventually([&] { return fs::exists(part + ".aria2"); }));

    fs::remove(part);
    fs::create_symlink(outside, part);
    ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
    EXPECT_TRUE(
        ui.wait(main, row + "/fileSchedule", "text", "<f 1><c #FF0000>路径含链接或非普通文件</c></f>"))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_EQ(status(ui, main, row), "error");
    EXPECT_TRUE(fs::is_symlink(part));
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    ASSERT_EQ(fs::file_size(outside), 13u) << "the engine wrote through the link";
    EXPECT_EQ(read_file(outside), "13 bytes only");
}

// Deleting a failed row whose name the user's own file took deletes nothing
// then, nor later: once the user removed that file and downloaded the same
// item again under that name, the running download keeps its file and its
// control data through the delayed deletion's passes.
TEST_F(client_transfers, a_deleted_failed_rows_entry_never_deletes_a_later_download) {
    Json::Value report = seeded_file("report.pdf", big_size);
    seed_adding({report});
    client_home home;
    temp_dir chosen;
    write_file(chosen.path + "/report.pdf", "the user's");
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string root = root_id();
    const std::string report_id = item_named(root, "report.pdf"), big1 = item_named(root, "big1.bin");
    Json::Value fault;
    fault["path"] = "/fs/download/file/url";
    fault["code"] = "30603";
    fault["times"] = 1;
    ASSERT_TRUE(svc->control("/__control/faults", fault)["ok"].asBool());
    ASSERT_TRUE(download_into(ui, main, {report_id}, chosen.path));
    const std::string row = "downloadingList/" + report_id, named = chosen.path + "/report(1).pdf";
    ASSERT_TRUE(
        ui.wait(main, row + "/fileSchedule", "text", "<f 1><c #FF0000>下载失败，文件不存在！</c></f>"));
    EXPECT_EQ(ui.control(main, row)["attributes"]["res_name"].asString(), "report(1).pdf");

    write_file(named, "mine");
    ASSERT_TRUE(ui.click_async(main, row + "/btnDeleteTask"));
    ASSERT_TRUE(ui.wait(main, row, "exists", false));
    fs::remove(named);
    ASSERT_TRUE(download_into(ui, main, {report_id}, chosen.path));
    ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "active"));
    EXPECT_EQ(ui.control(main, row)["attributes"]["res_name"].asString(), "report(1).pdf");
    ASSERT_TRUE(eventually([&] { return fs::exists(named + ".aria2"); }));
    // The pass that deletes another running download's partial file has gone
    // over every path handed over before.
    ASSERT_TRUE(download_into(ui, main, {big1}, chosen.path));
    ASSERT_TRUE(ui.wait(main, "downloadingList/" + big1, "attribute:task_status", "active"));
    ASSERT_TRUE(delete_running_download(ui, main, big1, chosen.path + "/big1.bin"));
    EXPECT_TRUE(fs::exists(named) && fs::exists(named + ".aria2"))
        << "the running download's file was deleted";
    EXPECT_EQ(status(ui, main, row), "active");
    EXPECT_EQ(read_file(chosen.path + "/report.pdf"), "the user's");
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// A paused row's partial file and its control data deleted and the user's
// own file saved under its name (while the client is not running, so the
// engine has let go of the row's file for good): starting the row again
// neither deletes that file nor writes into it, the row fails instead.
TEST_F(client_transfers, a_start_never_replaces_the_users_file_in_place_of_its_partial_file) {
    seed();
    client_home home;
    temp_dir chosen;
    const std::string big1 = item_named(root_id(), "big1.bin");
    const std::string row = "downloadingList/" + big1, part = chosen.path + "/big1.bin";
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(ui, main, {big1}, chosen.path));
        ASSERT_TRUE(pause_running(ui, main, row, part));
        ui.close(main, 2);
        ASSERT_EQ(client.wait_exit(), 0);
    }
    ASSERT_TRUE(fs::exists(part + ".aria2"));
    fs::remove(part);
    fs::remove(part + ".aria2");
    write_file(part, "the user's");

    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    ASSERT_TRUE(ui.wait(login, "editUsername", "text", demo_account));
    ASSERT_TRUE(ui.type(login, "editPassword", demo_password));
    ASSERT_TRUE(ui.click(login, "btnLogin"));
    const int main = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "pause"));
    ASSERT_NE(ui.control(main, row)["attributes"]["res_completed_length"].asString(), "0");
    ASSERT_TRUE(ui.click(main, "optionTransList"));
    ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
    EXPECT_TRUE(
        ui.wait(main, row + "/fileSchedule", "text", "<f 1><c #FF0000>下载失败，本地已有同名文件</c></f>"))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_TRUE(read_file(part) == "the user's") << "the start replaced the user's file";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_TRUE(read_file(part) == "the user's") << "the engine wrote into the user's file";
}

// Deleting a paused row of a folder download whose subfolder was swapped for
// a link to a folder holding a file of the row's name (and its control data)
// deletes nothing there; a running download's partial file in the download
// folder, itself a link the user chose, is deleted as before. The swap is made
// while the client is not running, so the engine that wrote the row's file
// has let go of it for good.
TEST_F(client_transfers, a_deleted_rows_file_is_never_reached_through_a_folder_swapped_for_a_link) {
    Json::Value folder, sub;
    folder["name"] = "DF";
    folder["folder"] = true;
    sub["name"] = "sub";
    sub["folder"] = true;
    sub["children"].append(seeded_file("big.bin", big_size));
    folder["children"].append(sub);
    seed_adding({folder});
    client_home home;
    temp_dir base;
    const std::string real = base.path + "/real", chosen = base.path + "/chosen";
    const std::string outside = base.path + "/outside";
    fs::create_directories(real);
    fs::create_directory_symlink(real, chosen);
    const std::string root = root_id();
    const std::string folder_id = item_named(root, "DF");
    const std::string big_id = item_named(item_named(folder_id, "sub"), "big.bin");
    const std::string big1 = item_named(root, "big1.bin");
    const std::string row = "downloadingList/" + big_id, part = chosen + "/DF/sub/big.bin";
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(ui, main, {folder_id}, chosen));
        ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "active"));
        ASSERT_TRUE(eventually([&] { return fs::exists(part); }));
        if (const int toast = ui.find_window("CloudClientToastWnd", 0)) {
            ASSERT_TRUE(ui.window_gone(toast));
        }
        ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
        ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "pause"));
        ui.close(main, 2);
        ASSERT_EQ(client.wait_exit(), 0);
    }
    ASSERT_TRUE(fs::exists(part + ".aria2"));
    fs::rename(chosen + "/DF/sub", chosen + "/DF/sub.real");
    write_file(outside + "/big.bin", "outside file");
    write_file(outside + "/big.bin.aria2", "outside control");
    fs::create_directory_symlink(outside, chosen + "/DF/sub");

    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    // The account name is kept from the last sign-in.
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    ASSERT_TRUE(ui.wait(login, "editUsername", "text", demo_account));
    ASSERT_TRUE(ui.type(login, "editPassword", demo_password));
    ASSERT_TRUE(ui.click(login, "btnLogin"));
    const int main = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "pause"));
    ASSERT_TRUE(ui.click(main, "optionTransList"));
    ASSERT_TRUE(ui.click_async(main, row + "/btnDeleteTask"));
    ASSERT_TRUE(ui.wait(main, row, "exists", false));
    ASSERT_TRUE(download_into(ui, main, {big1}, chosen));
    ASSERT_TRUE(ui.wait(main, "downloadingList/" + big1, "attribute:task_status", "active"));
    ASSERT_TRUE(delete_running_download(ui, main, big1, chosen + "/big1.bin"));
    EXPECT_EQ(read_file(outside + "/big.bin"), "outside file")
        << "a file outside the download folder was deleted";
    EXPECT_EQ(read_file(outside + "/big.bin.aria2"), "outside control");
    EXPECT_TRUE(fs::exists(chosen + "/DF/sub.real/big.bin"))
        << "the row's own partial file is kept, not reached";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// A second user, as root makes one: runs the calls in a child that takes the
// user's ids; true when they all succeeded. The test process has threads: the
// child makes system calls only.
bool as_second_user(const std::function<bool()>& calls) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(4242, 4242, 4242) != 0 ||
            ::setresuid(4242, 4242, 4242) != 0)
            ::_exit(126);
        ::_exit(calls() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The engine reaches a download's files by name, later than any check, so a
// download folder that another user can change is refused at each start
// before anything is written or deleted there, and where it is chosen. Both
// folders were the user's alone when chosen and are shared afterwards: one
// lies in a folder all can write (no sticky bit), where a second user renames
// it away and puts a link to the user's documents in its place; the other can
// itself be written by all (with the sticky bit).
TEST_F(client_transfers, a_download_folder_another_user_can_change_is_refused_at_each_start) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    seed();
    client_home home;
    temp_dir base;
    fs::permissions(base.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string shared = base.path + "/shared", chosen = shared + "/dl", open = base.path + "/open";
    const std::string documents = base.path + "/documents";
    fs::create_directories(chosen);
    fs::create_directories(open);
    write_file(documents + "/big1.bin", "the user's own report");
    const std::string refused_text = "<f 1><c #FF0000>目录非私有，改回或删除重下</c></f>";
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string big1 = item_named(root_id(), "big1.bin"), big2 = item_named(root_id(), "big2.bin");
    struct download {
        std::string id, folder;
    };
    const download downloads[] = {{big1, chosen}, {big2, open}};
    for (const download& d : downloads) {
        ASSERT_TRUE(download_into(ui, main, {d.id}, d.folder));
        const std::string row = "downloadingList/" + d.id;
        const std::string part = d.folder + "/" + (d.id == big1 ? "big1.bin" : "big2.bin");
        ASSERT_TRUE(pause_running(ui, main, row, part));
        ASSERT_TRUE(eventually([&] { return fs::exists(part + ".aria2"); }));
    }
    const std::string open_part = open + "/big2.bin", open_bytes = read_file(open_part);

    // The folders are shared; the second user swaps the one in the shared folder.
    fs::permissions(shared, fs::perms::all);
    fs::permissions(open, fs::perms::all | fs::perms::sticky_bit);
    const std::string away = shared + "/dl.away";
    ASSERT_TRUE(as_second_user([&] {
        return ::rename(chosen.c_str(), away.c_str()) == 0 &&
               ::symlink(documents.c_str(), chosen.c_str()) == 0;
    }));

    for (const download& d : downloads) {
        SCOPED_TRACE(d.folder);
        const std::string row = "downloadingList/" + d.id;
        ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
        EXPECT_TRUE(ui.wait(main, row + "/fileSchedule", "text", refused_text))
            << ui.text(main, row + "/fileSchedule");
        EXPECT_EQ(status(ui, main, row), "error");
    }
    // Compared whole, not printed: a failure would show megabytes.
    EXPECT_TRUE(read_file(documents + "/big1.bin") == "the user's own report")
        << "the user's file was replaced";
    EXPECT_FALSE(fs::exists(documents + "/big1.bin.aria2"));
    EXPECT_TRUE(read_file(open_part) == open_bytes) << "the download went on in the shared folder";

    // Chosen again, a shared folder is refused with the reason; the dialog stays.
    const int dialog = open_download_dialog(ui, main, {item_named(root_id(), "small.bin")});
    ASSERT_NE(dialog, 0);
    // Browsing to the swapped folder, and downloading into the last one chosen,
    // which the dialog shows.
    ASSERT_TRUE(ui.wait(dialog, "editPath", "text", open));
    ASSERT_TRUE(ui.click_async(dialog, "btnBrowse"));
    ASSERT_TRUE(ui.answer_chooser({chosen}, "请选择下载保存位置"));
    for (const char* button : {"", "btnDownload"}) {
        SCOPED_TRACE(button);
        if (*button) {
            ASSERT_TRUE(ui.click_async(dialog, button));
        }
        std::string reason;
        ASSERT_TRUE(answer_box(ui, "btnOK", &reason));
        EXPECT_EQ(reason,
                  "<f 2><c #333333>该文件夹或它的上级文件夹可以被其他用户修改，请选择其他文件夹！</c></f>");
        EXPECT_EQ(ui.text(dialog, "editPath"), open);
    }
    ASSERT_TRUE(ui.click(dialog, "btnCancel"));
    ASSERT_TRUE(ui.window_gone(dialog));
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_TRUE(read_file(documents + "/big1.bin") == "the user's own report");
}

// A directory service stalls while a download folder whose group may write it
// is chosen: the window goes on answering and says it is checking, and the
// folder it cannot judge in time is refused with a text that says so. Once
// the service answers, the same folder is taken.
TEST_F(client_transfers, a_stalled_directory_service_holds_up_no_window_while_a_folder_is_checked) {
    seed();
    client_home home;
    temp_dir base;
    const std::string chosen = base.path + "/dl", stall = base.path + "/stall";
    fs::create_directories(chosen);
    fs::permissions(chosen, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                fs::perms::others_exec);
    write_file(stall, "");
    const char* asan = std::getenv("ASAN_OPTIONS");
    client_process client(
        home, svc->settings_file,
        {{"LD_PRELOAD", DIRECTORY_STALL_SHIM},
         {"VELTRA_STALL_DIRECTORY", stall},
         {"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0"}});
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const int dialog = open_download_dialog(ui, main, {item_named(root_id(), "small.bin")});
    ASSERT_NE(dialog, 0);
    const std::string shown = ui.text(dialog, "editPath");
    ASSERT_NE(shown, chosen);

    ASSERT_TRUE(ui.click_async(dialog, "btnBrowse"));
    ASSERT_TRUE(ui.answer_chooser({chosen}, "请选择下载保存位置"));
    ASSERT_TRUE(eventually([&] { return fs::exists(stall + ".reached"); })) << "no read of the groups";
    ASSERT_TRUE(toast_says(ui, "正在检查文件夹，请稍等..."));
    // What the user sees while the folder is checked.
    const int toast = ui.find_window("CloudClientToastWnd", 0);
    const std::string picture = base.path + "/checking.png";
    ASSERT_TRUE(toast != 0 && ui.screenshot(toast, picture, false));
    keep_reference(picture, "download_folder_checking_toast.png");
    std::string reason;
    ASSERT_TRUE(answer_box(ui, "btnOK", &reason));
    EXPECT_EQ(
        reason,
        "<f 2><c #333333>用户组信息读取超时，无法确认该文件夹是否安全，请稍后重试或选择其他文件夹！</c></f>");
    EXPECT_EQ(ui.text(dialog, "editPath"), shown);

    fs::remove(stall);
    ASSERT_TRUE(no_toast(ui));
    ASSERT_TRUE(ui.click_async(dialog, "btnBrowse"));
    ASSERT_TRUE(ui.answer_chooser({chosen}, "请选择下载保存位置"));
    EXPECT_TRUE(ui.wait(dialog, "editPath", "text", chosen)) << ui.text(dialog, "editPath");
    ASSERT_TRUE(no_toast(ui));
    ASSERT_TRUE(ui.click(dialog, "btnCancel"));
    ASSERT_TRUE(ui.window_gone(dialog));
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// An ACL that names a second user with write opens the download folder to
// them whatever its mode bits: the second user's link where the engine puts
// its temporary file would have a file of the user's overwritten. Refused at
// the start, nothing written, and refused where the folder is chosen.
TEST_F(client_transfers, a_download_folder_an_acl_opens_to_another_user_is_refused_at_each_start) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    seed();
    client_home home;
    temp_dir base;
    fs::permissions(base.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string chosen = base.path + "/dl", documents = base.path + "/documents";
    fs::create_directories(chosen);
    fs::permissions(chosen, fs::perms::owner_all);
    write_file(documents + "/report.txt", "the user's own report");
    fs::permissions(documents, fs::perms::owner_all);
    fs::permissions(documents + "/report.txt", fs::perms::owner_read | fs::perms::owner_write);
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string big1 = item_named(root_id(), "big1.bin");
    ASSERT_TRUE(download_into(ui, main, {big1}, chosen));
    const std::string row = "downloadingList/" + big1, part = chosen + "/big1.bin";
    ASSERT_TRUE(pause_running(ui, main, row, part));
    const std::string part_bytes = read_file(part);

    // The mode bits stay the user's alone; the ACL lets the second user in.
    test_support::access_acl acl;
    acl.owner = 7;
    acl.group = 0;
    acl.other = 0;
    acl.users = {{4242, 7}};
    const int error = test_support::set_access_acl(chosen, acl);
    if (error == EOPNOTSUPP) GTEST_SKIP() << "the file system keeps no ACLs";
    ASSERT_EQ(error, 0);
    ASSERT_TRUE(as_second_user([&] {
        return ::symlink((documents + "/report.txt").c_str(), (part + ".aria2__temp").c_str()) == 0;
    }));
    ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
    EXPECT_TRUE(
        ui.wait(main, row + "/fileSchedule", "text", "<f 1><c #FF0000>目录非私有，改回或删除重下</c></f>"))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_EQ(status(ui, main, row), "error");
    EXPECT_EQ(read_file(documents + "/report.txt"), "the user's own report");
    EXPECT_TRUE(read_file(part) == part_bytes) << "the download went on in the folder";

    // Chosen again, it is refused with the reason; the dialog stays.
    const int dialog = open_download_dialog(ui, main, {item_named(root_id(), "small.bin")});
    ASSERT_NE(dialog, 0);
    ASSERT_TRUE(ui.wait(dialog, "editPath", "text", chosen));
    ASSERT_TRUE(ui.click_async(dialog, "btnDownload"));
    const int box = ui.find_window("CloudClientMessageBox");
    ASSERT_NE(box, 0);
    EXPECT_EQ(ui.text(box, "textMessage"),
              "<f 2><c #333333>该文件夹或它的上级文件夹可以被其他用户修改，请选择其他文件夹！</c></f>");
    ASSERT_TRUE(ui.click(box, "btnOK"));
    ASSERT_TRUE(ui.window_gone(box));
    EXPECT_EQ(ui.text(dialog, "editPath"), chosen);
    ASSERT_TRUE(ui.click(dialog, "btnCancel"));
    ASSERT_TRUE(ui.window_gone(dialog));
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_EQ(read_file(documents + "/report.txt"), "the user's own report");
    EXPECT_FALSE(fs::exists(chosen + "/small.bin"));
}

// A default ACL that names a second user with write gives them write to the
// folders and files the client makes there: the client's folders of a folder
// download, made in the download folder, or the download folder itself,
// made in the folder above it, would let them put a link where the engine
// writes its temporary file. A start that would make one is refused with
// nothing made, and such a folder is refused where it is chosen, whatever
// its mode bits; without a default ACL what the client makes is the user's
// alone, whatever the umask.
TEST_F(client_transfers, a_default_acl_that_opens_what_the_client_makes_to_another_user_is_refused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    Json::Value folder, sub;
    folder["name"] = "DF";
    folder["folder"] = true;
    sub["name"] = "sub";
    sub["folder"] = true;
    sub["children"].append(seeded_file("big.bin", big_size));
    folder["children"].append(sub);
    seed_adding({folder});
    client_home home;
    temp_dir base;
    fs::permissions(base.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::perms open_to_read = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
    const std::string documents = base.path + "/documents";
    write_file(documents + "/report.txt", "the user's own report");
    fs::permissions(documents, fs::perms::owner_all);
    fs::permissions(documents + "/report.txt", fs::perms::owner_read | fs::perms::owner_write);
    const std::string root = root_id();
    struct refused_start {
        const char* what;
        std::string id, chosen;
        std::string made;         // what the start would make, removed before it
        std::string acl_on;       // the folder it would be made in
        std::string engine_file;  // the partial file
    };
    const std::string chosen = base.path + "/dl", above = base.path + "/above";
    const std::string big_id = item_named(item_named(item_named(root, "DF"), "sub"), "big.bin");
    const std::string big1 = item_named(root, "big1.bin");
    const refused_start starts[] = {
        {"the folders of a folder download, made in the download folder", big_id, chosen, chosen + "/DF",
         chosen, chosen + "/DF/sub/big.bin"},
        {"the download folder, made in the folder above it", big1, above + "/dl", above + "/dl", above,
         above + "/dl/big1.bin"},
    };
    for (const refused_start& s : starts) {
        fs::create_directories(s.chosen);
        fs::permissions(s.acl_on, open_to_read);
        fs::permissions(s.chosen, open_to_read);
    }
    {
        // A user whose umask lets everyone write: the folders the client
        // makes for the folder download are the user's alone all the same.
        const mode_t umask_before = ::umask(0);
        client_process client(home, svc->settings_file);
        ::umask(umask_before);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        for (const refused_start& s : starts) {
            SCOPED_TRACE(s.what);
            ASSERT_TRUE(download_into(ui, main, {s.id == big_id ? item_named(root, "DF") : s.id}, s.chosen));
            ASSERT_TRUE(pause_running(ui, main, "downloadingList/" + s.id, s.engine_file));
        }
        ui.close(main, 2);
        ASSERT_EQ(client.wait_exit(), 0);
    }
    for (const char* made : {"/DF", "/DF/sub"})
        EXPECT_EQ(
            fs::status(chosen + made).permissions() & (fs::perms::group_write | fs::perms::others_write),
            fs::perms::none)
            << made;
    // With the client gone, and its engine with it, the folders the starts
    // would make are removed, and the folders they would be made in get a
    // default ACL for the second user; their own mode bits and access ACLs
    // stay the user's alone.
    test_support::access_acl for_second_user;
    for_second_user.users = {{4242, 7}};
    for (const refused_start& s : starts) {
        fs::remove_all(s.made);
        const int error = test_support::set_default_acl(s.acl_on, for_second_user);
        if (error == EOPNOTSUPP) GTEST_SKIP() << "the file system keeps no ACLs";
        ASSERT_EQ(error, 0);
    }
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = transfers_after_restart(ui);
    ASSERT_NE(main, 0);
    for (const refused_start& s : starts) {
        SCOPED_TRACE(s.what);
        const std::string row = "downloadingList/" + s.id;
        ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "pause"));
        ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
        EXPECT_TRUE(ui.wait(main, row + "/fileSchedule", "text",
                            "<f 1><c #FF0000>目录非私有，改回或删除重下</c></f>"))
            << ui.text(main, row + "/fileSchedule");
        EXPECT_EQ(status(ui, main, row), "error");
        EXPECT_FALSE(fs::exists(s.made)) << "the start made a folder the second user can write";
        // Where the engine's temporary file goes, the second user finds no folder to put a link in.
        EXPECT_FALSE(as_second_user([&] {
            return ::symlink((documents + "/report.txt").c_str(), (s.engine_file + ".aria2__temp").c_str()) ==
                   0;
        }));
    }

    // Chosen again, each is refused with the reason and the dialog stays:
    // the download folder browsed to, and the last one chosen, still to be
    // made, which the dialog shows.
    const int dialog = open_download_dialog(ui, main, {item_named(root, "small.bin")});
    ASSERT_NE(dialog, 0);
    ASSERT_TRUE(ui.wait(dialog, "editPath", "text", above + "/dl"));
    ASSERT_TRUE(ui.click_async(dialog, "btnBrowse"));
    ASSERT_TRUE(ui.answer_chooser({chosen}, "请选择下载保存位置"));
    for (const char* button : {"", "btnDownload"}) {
        SCOPED_TRACE(button);
        if (*button) {
            ASSERT_TRUE(ui.click_async(dialog, button));
        }
        std::string reason;
        ASSERT_TRUE(answer_box(ui, "btnOK", &reason));
        EXPECT_EQ(reason,
                  "<f 2><c #333333>该文件夹或它的上级文件夹可以被其他用户修改，请选择其他文件夹！</c></f>");
        EXPECT_EQ(ui.text(dialog, "editPath"), above + "/dl");
    }
    ASSERT_TRUE(ui.click(dialog, "btnCancel"));
    ASSERT_TRUE(ui.window_gone(dialog));
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_EQ(read_file(documents + "/report.txt"), "the user's own report");
    EXPECT_FALSE(fs::exists(chosen + "/small.bin"));
    EXPECT_FALSE(fs::exists(above + "/dl"));
}

TEST_F(client_transfers, leave_the_program_when_done_exits_after_the_question) {
    seed();
    client_home home;
    temp_dir chosen;
    const std::string power_record = home.root.path + "/power.log";
    client_process client(home, svc->settings_file, {{"VELTRA_POWER_RECORD", power_record}});
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(choose_after_finish(ui, "menuExitAfterFinish"));
    const std::string notes = item_named(root_id(), "notes.txt");
    ASSERT_TRUE(download_into(ui, main, {notes}, chosen.path));
    std::string question;
    ASSERT_TRUE(answer_box(ui, "btnOK", &question));
    EXPECT_EQ(question, "<f 2><c #333333>本次传输已全部完成，是否退出程序？</c></f>");
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_EQ(read_file(chosen.path + "/notes.txt"), content(notes));
    EXPECT_TRUE(read_file(power_record).find("shutdown") == std::string::npos);
}

// One value of the user's database, as text; empty when the table or row is not there.
std::string stored_value(const client_home& home, const std::string& sql, const std::string& res_id) {
    std::string out;
    sqlite3* db = nullptr;
    const std::string file = home.data() + "/Orlo/10001/local_storage";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(select, 1, res_id.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(select) == SQLITE_ROW && sqlite3_column_text(select, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return out;
}

// Whether the engine's report that the row's file is whole is stored.
bool stored_whole(const client_home& home, const std::string& res_id) {
    return stored_value(home, "SELECT whole FROM download_files WHERE res_id = ?;", res_id) == "1";
}

std::string stored_status(const client_home& home, const std::string& res_id) {
    return stored_value(home, "SELECT task_status FROM tasks WHERE res_id = ? AND task_type = 'download';",
                        res_id);
}

// The row's file as the engine last left it, as the user's database holds it.
file_state stored_state(const client_home& home, const std::string& res_id) {
    const auto number = [&](const char* column) {
        const std::string text = stored_value(
            home, std::string("SELECT ") + column + " FROM download_files WHERE res_id = ?;", res_id);
        return text.empty() ? int64_t{-1} : std::stoll(text);
    };
    return {number("size"), number("modified_ns")};
}

file_state state_on_disk(const std::string& path) {
    const fs::path at(path);
    file_state state;
    download_folder(at.parent_path().string(), at.parent_path().string())
        .identity(at.filename().string(), &state);
    return state;
}

// What tells the file at the path from one made there later.
std::string identity_on_disk(const std::string& path) {
    const fs::path at(path);
    return download_folder(at.parent_path().string(), at.parent_path().string())
        .identity(at.filename().string());
}

// The client with the file fault shim preloaded: its writes into the demo
// user's folder of the data folder (or the folder more names) fail or wait
// while the switch file says so.
std::map<std::string, std::string> shim_environment(const client_home& home, const std::string& switch_file,
                                                    std::map<std::string, std::string> more = {}) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    more["LD_PRELOAD"] = FILE_FAULT_SHIM;
    more.try_emplace("VELTRA_SHIM_FOLDER", fs::canonical(home.data() + "/Orlo/10001").string() + "/");
    more["VELTRA_SHIM_SWITCH"] = switch_file;
    // The sanitizer's runtime comes after the shim among the preloaded libraries.
    more["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
    return more;
}

const std::string changed_file_text = "<f 1><c #FF0000>文件已改动，删除任务后重下</c></f>";
const std::string foreign_file_text = "<f 1><c #FF0000>下载失败，本地已有同名文件</c></f>";
const std::string unverified_file_text = "<f 1><c #FF0000>文件未核实，删除任务后重下</c></f>";
// A file that takes a few seconds at the membership's speed.
constexpr int64_t mid_size = 300000;

// The download rows of the task table for res_id, as "status folder", in order.
std::vector<std::string> stored_rows(const client_home& home, const std::string& res_id) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    const std::string file = home.data() + "/Orlo/10001/local_storage";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(
                db,
                "SELECT task_status, res_local_path FROM tasks WHERE res_id = ? AND task_type = "
                "'download' ORDER BY task_status, res_local_path;",
                -1, &select, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(select, 1, res_id.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK)
            while (sqlite3_step(select) == SQLITE_ROW)
                out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 0))) +
                              " " + reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return out;
}

// A control file left beside the user's file, where a paused row's partial
// file was, lets nothing write into it: the start fails the row and the
// user's bytes stay as they were.
TEST_F(client_transfers, a_control_file_left_beside_the_users_file_lets_no_download_write_into_it) {
    seed();
    client_home home;
    temp_dir chosen;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string big1 = item_named(root_id(), "big1.bin");
    const std::string row = "downloadingList/" + big1, part = chosen.path + "/big1.bin";
    ASSERT_TRUE(download_into(ui, main, {big1}, chosen.path));
    ASSERT_TRUE(pause_running(ui, main, row));
    ASSERT_TRUE(eventually([&] { return fs::exists(part + ".aria2"); }));

    fs::remove(part);
    const std::string users(14000, 'u');
    write_file(part, users);
    ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
    EXPECT_TRUE(
        ui.wait(main, row + "/fileSchedule", "text", "<f 1><c #FF0000>下载失败，本地已有同名文件</c></f>"))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_EQ(status(ui, main, row), "error");
    EXPECT_FALSE(ui.control(main, "downloadFinishList/" + big1).isMember("name"));
    EXPECT_TRUE(read_file(part) == users) << "the start wrote into the user's file";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_TRUE(read_file(part) == users) << "the engine wrote into the user's file";
}

// A running row deleted as its engine finishes, before any poll saw it run,
// takes its whole file with it; a row whose file the user replaced leaves
// the user's file.
TEST_F(client_transfers, a_row_deleted_as_its_engine_finishes_takes_its_file_and_never_the_users) {
    seed();
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string root = root_id();
    const std::string small = item_named(root, "small.bin"), big1 = item_named(root, "big1.bin");

    // The user's file in place of a paused row's partial file stays through the row's delete.
    temp_dir users_folder;
    const std::string users_part = users_folder.path + "/big1.bin";
    ASSERT_TRUE(download_into(ui, main, {big1}, users_folder.path));
    const std::string big_row = "downloadingList/" + big1;
    ASSERT_TRUE(pause_running(ui, main, big_row));
    ASSERT_TRUE(eventually([&] { return fs::exists(users_part + ".aria2"); }));
    fs::remove(users_part);
    write_file(users_part, "the user's");

    // The engine finishes the small file within the poll's second: the
    // delete must come between the two, so it is tried a few times.
    const std::string row = "downloadingList/" + small;
    bool deleted_running = false;
    std::vector<std::unique_ptr<temp_dir>> folders;
    for (int attempt = 0; attempt < 8 && !deleted_running; ++attempt) {
        folders.push_back(std::make_unique<temp_dir>());
        const std::string file = folders.back()->path + "/small.bin";
        ASSERT_TRUE(download_into(ui, main, {small}, folders.back()->path));
        ASSERT_TRUE(eventually([&] {
            return (fs::exists(file) && fs::file_size(file) == 5000 && !fs::exists(file + ".aria2")) ||
                   ui.control(main, "downloadFinishList/" + small).isMember("name");
        }));
        if (!ui.click_async(main, row + "/btnDeleteTask")) continue;  // finished first
        ASSERT_TRUE(ui.wait(main, row, "exists", false));
        if (ui.control(main, "downloadFinishList/" + small).isMember("name")) {
            // The poll took it first: the finished row goes, its file stays the user's.
            ASSERT_TRUE(ui.click_async(main, "downloadFinishList/" + small + "/btnCleanTask"));
            ASSERT_TRUE(ui.wait(main, "downloadFinishList/" + small, "exists", false));
            continue;
        }
        deleted_running = true;
        EXPECT_TRUE(eventually([&] { return !fs::exists(file); }))
            << "the finished file of the deleted row stayed";
    }
    ASSERT_TRUE(deleted_running) << "every delete came after the poll";

    ASSERT_TRUE(ui.click_async(main, big_row + "/btnDeleteTask"));
    ASSERT_TRUE(ui.wait(main, big_row, "exists", false));
    // The pass that deleted the other row's file has gone over this one too.
    temp_dir last;
    const std::string last_file = last.path + "/big1.bin";
    ASSERT_TRUE(download_into(ui, main, {big1}, last.path));
    ASSERT_TRUE(ui.wait(main, big_row, "attribute:task_status", "active"));
    ASSERT_TRUE(delete_running_download(ui, main, big1, last_file));
    EXPECT_EQ(read_file(users_part), "the user's") << "the user's file was deleted";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// The client killed after its engine finished a download and before it
// recorded that: after the restart the row finishes over the very file the
// engine wrote, which is not downloaded again.
TEST_F(client_transfers, a_download_finished_before_a_crash_finishes_after_the_restart) {
    seed();
    client_home home;
    temp_dir chosen;
    const std::string big1 = item_named(root_id(), "big1.bin");
    const std::string row = "downloadingList/" + big1, file = chosen.path + "/big1.bin";
    bool between = false;
    for (int attempt = 0; attempt < 5 && !between; ++attempt) {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = attempt == 0 ? sign_in(ui) : sign_in_again(ui);
        ASSERT_NE(main, 0);
        if (ui.control(main, "downloadFinishList/" + big1).isMember("name")) {
            // The last attempt's row finished before the kill: it goes, with its file.
            ASSERT_TRUE(ui.click(main, "optionTransList"));
            ASSERT_TRUE(ui.click_async(main, "downloadFinishList/" + big1 + "/btnCleanTask"));
            ASSERT_TRUE(ui.wait(main, "downloadFinishList/" + big1, "exists", false));
            fs::remove(file);
        }
        ASSERT_TRUE(download_into(ui, main, {big1}, chosen.path));
        // The engine's report is stored as it finishes; the poll records the
        // row finished within a second after.
        ASSERT_TRUE(eventually([&] { return stored_whole(home, big1) && !fs::exists(file + ".aria2"); }));
        ::kill(client.id(), SIGKILL);
        client.wait_exit();
        between = stored_status(home, big1) != "completed";
    }
    ASSERT_TRUE(between) << "the client recorded the download every time before the kill";
    ASSERT_EQ(fs::file_size(file), static_cast<uintmax_t>(big_size + 1));
    // The file's next answer breaks off halfway: a download of it asks the
    // service again for the rest, while the file whole on the disk needs only
    // the length that answer gives.
    Json::Value broken;
    broken["path"] = "/big1.bin";
    broken["suffix"] = true;
    broken["drop"] = true;
    broken["after"] = true;
    ASSERT_TRUE(svc->control("/__control/faults", broken)["ok"].asBool());
    const std::string before_restart = svc->control_get("/__control/requests?path=/none")["last"].asString();

    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = transfers_after_restart(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(eventually([&] {
        return ui.control(main, row).isMember("name") ||
               ui.control(main, "downloadFinishList/" + big1).isMember("name");
    }));
    if (!ui.control(main, "downloadFinishList/" + big1).isMember("name")) {
        const std::string shown = status(ui, main, row);
        const bool stopped = shown == "pause" || shown == "error";
        ASSERT_TRUE(!stopped || ui.click(main, row + "/btnControlDownloadTask"));
    }
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + big1, "exists", true))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_TRUE(read_file(file) == content(big1));
    const Json::Value asked = svc->control_get("/__control/requests?path=/big1.bin&suffix=true&since=" +
                                               before_restart)["requests"];
    EXPECT_LE(asked.size(), 1u) << "the finished file was downloaded again";
    EXPECT_EQ(stored_status(home, big1), "completed");
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// After a restart a paused row's partial file whose control data went is
// still known as the row's: its start downloads it again over it. A file
// the user saved in place of another row's partial file is kept, and that
// row fails.
TEST_F(client_transfers, after_a_restart_only_the_rows_own_partial_file_is_started_again) {
    seed();
    client_home home;
    temp_dir chosen;
    const std::string root = root_id();
    const std::string big1 = item_named(root, "big1.bin"), big2 = item_named(root, "big2.bin");
    const std::string part1 = chosen.path + "/big1.bin", part2 = chosen.path + "/big2.bin";
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(ui, main, {big1, big2}, chosen.path));
        for (const std::string& id : {big1, big2}) {
            const std::string row = "downloadingList/" + id;
            ASSERT_TRUE(pause_running(ui, main, row));
        }
        ui.close(main, 2);
        ASSERT_EQ(client.wait_exit(), 0);
    }
    ASSERT_TRUE(fs::exists(part1 + ".aria2") && fs::exists(part2 + ".aria2"));
    fs::remove(part1 + ".aria2");
    fs::remove(part2);
    fs::remove(part2 + ".aria2");
    write_file(part2, "the user's");

    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = transfers_after_restart(ui);
    ASSERT_NE(main, 0);
    for (const std::string& id : {big1, big2}) {
        ASSERT_TRUE(ui.wait(main, "downloadingList/" + id, "attribute:task_status", "pause"));
        ASSERT_TRUE(ui.click(main, "downloadingList/" + id + "/btnControlDownloadTask"));
    }
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + big1, "exists", true))
        << ui.text(main, "downloadingList/" + big1 + "/fileSchedule");
    EXPECT_TRUE(read_file(part1) == content(big1));
    EXPECT_TRUE(ui.wait(main, "downloadingList/" + big2 + "/fileSchedule", "text",
                        "<f 1><c #FF0000>下载失败，本地已有同名文件</c></f>"))
        << ui.text(main, "downloadingList/" + big2 + "/fileSchedule");
    EXPECT_EQ(read_file(part2), "the user's");
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_EQ(read_file(part2), "the user's");
}

// A file downloading, then its folder downloaded into the same folder: the
// file keeps its one task and row, the folder's other files are queued in the
// folder's own folder, and the user is told. No second engine task writes a
// copy beside the file, and the row finishes with its own file, whole.
TEST_F(client_transfers, a_folder_downloaded_while_one_of_its_files_runs_gives_that_file_no_second_task) {
    Json::Value df;
    df["name"] = "DF";
    df["folder"] = true;
    df["children"].append(seeded_file("big.bin", 300000));
    df["children"].append(seeded_file("other.bin", 3000));
    seed_adding({df});
    svc->service.control("DELETE", "/__control/requests", "");
    client_home home;
    temp_dir r1;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string root = root_id(), folder = item_named(root, "DF");
    const std::string big = item_named(folder, "big.bin"), other = item_named(folder, "other.bin");
    const std::string row = "downloadingList/" + big;

    // The row's fetch waits at the service: its task runs and has written nothing.
    hold_download_of("big.bin");
    ASSERT_TRUE(ui.wait(main, "fileList/" + folder, "exists", true));
    ASSERT_TRUE(ui.click(main, "fileList/" + folder + "/btnFileName"));
    ASSERT_TRUE(download_into(ui, main, {big}, r1.path));
    ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "active"));
    ASSERT_TRUE(one_download_held());

    ASSERT_TRUE(ui.click(main, "optionMyDisk"));
    ASSERT_TRUE(ui.click(main, "btnPathItem_" + root));
    ASSERT_TRUE(download_into(ui, main, {folder}, r1.path));
    EXPECT_TRUE(toast_says(ui, "文件已在下载列表中"));
    // The folder's tasks have all been handed to the engine once its other file is done.
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + other, "exists", true));
    EXPECT_EQ(read_file(r1.path + "/DF/other.bin"), content(other));
    EXPECT_EQ(downloads_served("big.bin"), 1) << "a second engine task fetched the file";
    EXPECT_EQ(ui.row_names(main, "downloadingList"), std::vector<std::string>{big});
    EXPECT_EQ(ui.control(main, row)["attributes"]["res_local_path"].asString(), r1.path);

    ASSERT_TRUE(no_toast(ui));
    svc->control("/__control/faults/release", Json::Value(Json::objectValue));
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + big, "exists", true))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_TRUE(read_file(r1.path + "/big.bin") == content(big));
    std::vector<std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(r1.path))
        made.push_back(fs::relative(entry.path(), r1.path).string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"DF", "DF/other.bin", "big.bin"}));
    EXPECT_EQ(downloads_served("big.bin"), 1);
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// A paused or failed row's file downloaded again into another folder: the row
// keeps its folder and its task, nothing is made in the other folder, and the
// user is told the file is in the list already. The row finishes in its own
// folder, and its delete leaves nothing it made.
TEST_F(client_transfers, a_paused_or_failed_rows_file_downloaded_again_elsewhere_keeps_its_row) {
    seed_adding({seeded_file("mid.bin", 300000)});
    client_home home;
    temp_dir r2a, r2b;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string root = root_id();
    const std::string mid = item_named(root, "mid.bin"), notes = item_named(root, "notes.txt");
    const std::string big1 = item_named(root, "big1.bin");
    struct again_case {
        const char* what;
        std::string id;
        std::string name;
        std::string status;
    };
    const again_case cases[] = {{"paused", mid, "mid.bin", "pause"}, {"failed", notes, "notes.txt", "error"}};
    for (const again_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string row = "downloadingList/" + c.id, own = r2a.path + "/" + c.name;
        if (c.status == "error") {
            // The service says the file is gone: the row fails before any file is made.
            svc->fail_once("/fs/download/file/url", "30603");
            ASSERT_TRUE(download_into(ui, main, {c.id}, r2a.path));
            ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "error"));
        } else {
            ASSERT_TRUE(download_into(ui, main, {c.id}, r2a.path));
            ASSERT_TRUE(pause_running(ui, main, row, own));
        }
        const std::string text = ui.text(main, row + "/fileSchedule");

        ASSERT_TRUE(download_into(ui, main, {c.id}, r2b.path));
        EXPECT_TRUE(toast_says(ui, "文件已在下载列表中"));
        ASSERT_TRUE(no_toast(ui));
        EXPECT_EQ(status(ui, main, row), c.status);
        EXPECT_EQ(ui.text(main, row + "/fileSchedule"), text);
        EXPECT_EQ(ui.control(main, row)["attributes"]["res_local_path"].asString(), r2a.path);
        EXPECT_EQ(rows(ui, main, "downloadingList"), 1);

        // Started, the row's task downloads into the row's folder alone.
        ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
        EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + c.id, "exists", true))
            << ui.text(main, row + "/fileSchedule");
        EXPECT_TRUE(read_file(own) == content(c.id));
        EXPECT_TRUE(fs::is_empty(r2b.path)) << "a download landed in the second folder";
    }

    // A paused row downloaded again elsewhere and then deleted leaves nothing it made.
    const std::string row = "downloadingList/" + big1, part = r2a.path + "/big1.bin";
    ASSERT_TRUE(download_into(ui, main, {big1}, r2a.path));
    ASSERT_TRUE(pause_running(ui, main, row, part));
    ASSERT_TRUE(download_into(ui, main, {big1}, r2b.path));
    EXPECT_TRUE(toast_says(ui, "文件已在下载列表中"));
    ASSERT_TRUE(no_toast(ui));
    ASSERT_TRUE(ui.click_async(main, row + "/btnDeleteTask"));
    ASSERT_TRUE(ui.wait(main, row, "exists", false));
    EXPECT_TRUE(eventually([&] { return !fs::exists(part) && !fs::exists(part + ".aria2"); }));
    EXPECT_TRUE(fs::is_empty(r2b.path)) << "a download landed in the second folder";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(fs::is_empty(r2b.path));
}

// A finished file downloaded again into another folder and paused: the lists
// come back after a restart as they were, the finished row beside the paused
// one. Once the second download finishes, each finish has its finished row,
// in the list and in the task table, through a restart; the user's press on
// the older one's clean button (the X server's own pointer) takes that row
// alone, also after the next restart.
TEST_F(client_transfers, a_file_downloaded_again_after_it_finished_keeps_both_rows_through_a_restart) {
    seed();
    client_home home;
    temp_dir dl_x, dl_y;
    const std::string small = item_named(root_id(), "small.bin");
    const std::string row = "downloadingList/" + small, finished = "downloadFinishList/" + small;
    const auto top_folder = [&](automation& ui, int main) {
        return ui.control(main, finished)["attributes"]["res_local_path"].asString();
    };
    // As stored_rows lists them, by folder.
    std::vector<std::string> both = {"completed " + dl_x.path, "completed " + dl_y.path};
    std::sort(both.begin(), both.end());
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(ui, main, {small}, dl_x.path));
        ASSERT_TRUE(ui.wait(main, finished, "exists", true));
        hold_download_of("small.bin");
        ASSERT_TRUE(download_into(ui, main, {small}, dl_y.path));
        ASSERT_TRUE(one_download_held());
        ASSERT_TRUE(pause_running(ui, main, row));
        svc->service.control("DELETE", "/__control/faults", "");
        ASSERT_TRUE(ui.leave_from_tray());
        ASSERT_EQ(client.wait_exit(), 0);
    }
    EXPECT_EQ(stored_rows(home, small),
              (std::vector<std::string>{"completed " + dl_x.path, "pause " + dl_y.path}));

    {
        SCOPED_TRACE("after the first restart");
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = transfers_after_restart(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(ui.wait(main, finished, "exists", true)) << "the finished row went";
        EXPECT_EQ(top_folder(ui, main), dl_x.path);
        ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "pause"));
        EXPECT_EQ(ui.control(main, row)["attributes"]["res_local_path"].asString(), dl_y.path);
        ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
        ASSERT_TRUE(ui.wait(main, row, "exists", false));
        // The newer finish comes on top; the older stays.
        EXPECT_TRUE(eventually([&] { return rows_named(ui, main, "downloadFinishList", small) == 2; }))
            << rows_named(ui, main, "downloadFinishList", small) << " finished rows";
        EXPECT_EQ(top_folder(ui, main), dl_y.path);
        EXPECT_EQ(stored_rows(home, small), both);
        ASSERT_TRUE(ui.leave_from_tray());
        ASSERT_EQ(client.wait_exit(), 0);
    }

    {
        SCOPED_TRACE("after the second restart, on a display");
        test_support::xvfb server;
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        test_support::window_manager manager(server.display());
        ASSERT_TRUE(manager.running()) << "openbox did not start";
        test_support::x_display x(server.display());
        ASSERT_TRUE(x.ok());
        client_process client(home, svc->settings_file,
                              {{"DISPLAY", server.display()}, {"GDK_BACKEND", "x11"}});
        auto& ui = client.ui();
        const int main = transfers_after_restart(ui);
        ASSERT_NE(main, 0);
        unsigned long shown = 0;
        ASSERT_TRUE(eventually([&] { return (shown = x.find("Orlo云盘", 1000, 692)) != 0; }));
        ASSERT_TRUE(eventually([&] { return rows_named(ui, main, "downloadFinishList", small) == 2; }))
            << rows_named(ui, main, "downloadFinishList", small) << " finished rows";
        EXPECT_EQ(rows(ui, main, "downloadingList"), 0);
        EXPECT_EQ(stored_rows(home, small), both);
        // Restored, the rows come in the order of their writes, the older on
        // top unless both were written in the same second.
        const int older = top_folder(ui, main) == dl_x.path ? 0 : 1;
        const Json::Value controls = ui.controls(main);
        std::string list_path;
        for (const Json::Value& c : controls)
            if (c["name"].asString() == "downloadFinishList") list_path = c["path"].asString();
        ASSERT_FALSE(list_path.empty());
        const std::string in_row = list_path + "/" + std::to_string(older) + "/";
        Json::Value bounds;
        for (const Json::Value& c : controls)
            if (c["name"].asString() == "btnCleanTask" && c["path"].asString().rfind(in_row, 0) == 0)
                bounds = c["view"];
        ASSERT_TRUE(bounds.isArray()) << "the older row's clean button does not show";
        const auto window = x.geometry_of(shown);
        ASSERT_TRUE(window);
        x.click(window->x + (bounds[0].asInt() + bounds[2].asInt()) / 2,
                window->y + (bounds[1].asInt() + bounds[3].asInt()) / 2);
        EXPECT_TRUE(eventually([&] { return rows_named(ui, main, "downloadFinishList", small) == 1; }))
            << "the press cleaned no row";
        EXPECT_EQ(rows_named(ui, main, "downloadFinishList", small), 1);
        EXPECT_EQ(top_folder(ui, main), dl_y.path);
        EXPECT_EQ(stored_rows(home, small), std::vector<std::string>{"completed " + dl_y.path});
        ASSERT_TRUE(ui.leave_from_tray());
        ASSERT_EQ(client.wait_exit(), 0);
    }

    SCOPED_TRACE("after the third restart");
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = transfers_after_restart(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.wait(main, finished, "exists", true));
    EXPECT_EQ(rows_named(ui, main, "downloadFinishList", small), 1);
    EXPECT_EQ(top_folder(ui, main), dl_y.path);
    EXPECT_EQ(rows(ui, main, "downloadingList"), 0);
    EXPECT_EQ(stored_rows(home, small), std::vector<std::string>{"completed " + dl_y.path});
    // Cleaning a row never takes the user's file.
    EXPECT_EQ(read_file(dl_x.path + "/small.bin"), content(small));
    EXPECT_EQ(read_file(dl_y.path + "/small.bin"), content(small));
    ASSERT_TRUE(ui.leave_from_tray());
    ASSERT_EQ(client.wait_exit(), 0);
}

// With the engine unable to start (every port of its range held), a finished
// file deleted by the user and downloaded again fails, saying that the ports
// are taken, and leaves no file behind. The row itself did not fail: after a
// restart it waits for the user beside the finished one, paused with its
// 开始, and once the engine runs, the user's press on 开始, on a display,
// downloads the whole file, in a finished row of its own beside the first.
TEST_F(client_transfers, a_download_no_engine_took_beside_its_finished_row_survives_a_restart) {
    seed();
    client_home home;
    temp_dir dl;
    const std::string small = item_named(root_id(), "small.bin"), file = dl.path + "/small.bin";
    const std::string row = "downloadingList/" + small, finished = "downloadFinishList/" + small;
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(ui, main, {small}, dl.path));
        ASSERT_TRUE(ui.wait(main, finished, "exists", true));
        ui.close(main, 2);
        ASSERT_EQ(client.wait_exit(), 0);
    }
    fs::remove(file);

    std::optional<held_engine_ports> held(std::in_place);
    ASSERT_TRUE(held->all());
    // The client says the engine is unavailable before its login.
    const auto sign_in_past_the_box = [](automation& ui) {
        const int box = ui.find_window("CloudClientMessageBox");
        return box != 0 && ui.click(box, "btnOK") ? sign_in_again(ui) : 0;
    };
    // The row waits for the user's start, and says so.
    const auto waits_paused = [&](automation& ui, int main) {
        EXPECT_TRUE(ui.wait(main, row, "attribute:task_status", "pause")) << status(ui, main, row);
        EXPECT_EQ(ui.text(main, row + "/fileSchedule"), "<f 1><c #6B6B6B>已暂停...</c></f>");
        EXPECT_EQ(ui.control(main, row + "/btnControlDownloadTask")["tooltip"].asString(), "开始");
    };
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in_past_the_box(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(ui.wait(main, finished, "exists", true));
        ASSERT_TRUE(download_into(ui, main, {small}, dl.path));
        ASSERT_TRUE(ui.wait(main, row, "exists", true));
        EXPECT_TRUE(ui.wait(main, row + "/fileSchedule", "text", ports_taken_row_text))
            << ui.text(main, row + "/fileSchedule");
        EXPECT_EQ(status(ui, main, row), "error");
        // The task went as far as the engine, which took nothing: the file
        // made for it went again.
        EXPECT_FALSE(fs::exists(file));
        ASSERT_TRUE(ui.leave_from_tray());
        ASSERT_EQ(client.wait_exit(), 0);
    }
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in_past_the_box(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(ui.click(main, "optionTransList"));
        ASSERT_TRUE(ui.wait(main, finished, "exists", true));
        EXPECT_TRUE(ui.wait(main, row, "exists", true)) << "the failed row went";
        waits_paused(ui, main);
        ASSERT_TRUE(ui.leave_from_tray());
        ASSERT_EQ(client.wait_exit(), 0);
    }

    held.reset();
    const test_support::xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::x_display x(server.display());
    ASSERT_TRUE(x.ok());
    client_process client(home, svc->settings_file, {{"DISPLAY", server.display()}, {"GDK_BACKEND", "x11"}});
    auto& ui = client.ui();
    const int main = transfers_after_restart(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.click(main, "optionDownload"));
    ASSERT_TRUE(ui.wait(main, finished, "exists", true));
    waits_paused(ui, main);
    const Json::Value window = ui.window_entry(main);
    const Json::Value bounds = ui.control(main, row + "/btnControlDownloadTask")["bounds"];
    x.click(window["x"].asInt() + (bounds[0].asInt() + bounds[2].asInt()) / 2,
            window["y"].asInt() + (bounds[1].asInt() + bounds[3].asInt()) / 2);
    // Two finishes into one folder and name (the user deleted the first
    // file between them) are two finished rows.
    const std::vector<std::string> both = {"completed " + dl.path, "completed " + dl.path};
    EXPECT_TRUE(eventually([&] { return stored_rows(home, small) == both; }))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_TRUE(ui.wait(main, row, "exists", false));
    EXPECT_TRUE(eventually([&] { return rows_named(ui, main, "downloadFinishList", small) == 2; }));
    EXPECT_EQ(read_file(file), content(small));
    EXPECT_EQ(stored_rows(home, small), both);
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// The user's database restored from a copy taken while a row was paused (a
// backup, a second machine's copy): since then the row's file was finished
// and edited. Its start neither deletes the file nor writes over it, the row
// says what the user can do, and its delete leaves the file too.
TEST_F(client_transfers, a_restored_database_never_deletes_or_writes_over_the_file_edited_since) {
    seed_adding({seeded_file("mid.bin", mid_size)});
    client_home home;
    temp_dir chosen, copy;
    const std::string root = root_id();
    const std::string mid = item_named(root, "mid.bin"), big1 = item_named(root, "big1.bin");
    const std::string row = "downloadingList/" + mid, file = chosen.path + "/mid.bin";
    const std::string storage = home.data() + "/Orlo/10001/local_storage";
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(ui, main, {mid}, chosen.path));
        ASSERT_TRUE(pause_running(ui, main, row, file));
        // The file as the engine left it at the pause is what the copy holds.
        ASSERT_TRUE(eventually(
            [&] { return fs::exists(file + ".aria2") && stored_state(home, mid) == state_on_disk(file); }));
        ui.close(main, 2);
        ASSERT_EQ(client.wait_exit(), 0);
    }
    for (const char* part : {"", "-wal"})
        if (fs::exists(storage + part)) fs::copy_file(storage + part, copy.path + "/local_storage" + part);
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = transfers_after_restart(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "pause"));
        ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
        ASSERT_TRUE(ui.wait(main, "downloadFinishList/" + mid, "exists", true));
        ui.close(main, 2);
        ASSERT_EQ(client.wait_exit(), 0);
    }
    std::string edited = content(mid);
    ASSERT_TRUE(read_file(file) == edited);
    edited.replace(0, 10, "the user's");
    write_file(file, edited);
    for (const char* part : {"", "-wal", "-shm"}) fs::remove(storage + part);
    for (const char* part : {"", "-wal"})
        if (fs::exists(copy.path + "/local_storage" + part))
            fs::copy_file(copy.path + "/local_storage" + part, storage + part);

    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = transfers_after_restart(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "pause"));
    ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, row + "/fileSchedule", "text", changed_file_text))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_EQ(status(ui, main, row), "error");
    EXPECT_TRUE(read_file(file) == edited) << "the start wrote over the user's edit";
    ASSERT_TRUE(ui.click_async(main, row + "/btnDeleteTask"));
    ASSERT_TRUE(ui.wait(main, row, "exists", false));
    // The pass that deletes another running download's partial file has gone over this one.
    ASSERT_TRUE(download_into(ui, main, {big1}, chosen.path));
    ASSERT_TRUE(delete_running_download(ui, main, big1, chosen.path + "/big1.bin"));
    EXPECT_TRUE(read_file(file) == edited) << "the row's delete deleted the user's edit";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// The client killed as its engine finishes a download, its data folder
// stalled so that nothing the client records lands: the engine deletes the
// file's control data only once the client has recorded the file whole, so
// the control data is still there, and after the restart the row goes on over
// the very file the engine wrote, to the service's bytes.
TEST_F(client_transfers, a_kill_as_the_engine_finishes_keeps_the_file_it_left) {
    seed_adding({seeded_file("mid.bin", mid_size)});
    client_home home;
    temp_dir chosen, switches;
    const std::string mid = item_named(root_id(), "mid.bin");
    const std::string row = "downloadingList/" + mid, file = chosen.path + "/mid.bin";
    const std::string switch_file = switches.path + "/switch";
    {
        client_process client(home, svc->settings_file, shim_environment(home, switch_file));
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(ui, main, {mid}, chosen.path));
        ASSERT_TRUE(eventually([&] { return stored_status(home, mid) == "active"; }));
        write_file(switch_file, "stall");
        const std::string whole = content(mid);
        // Written to its end and closed: the engine's next step is its
        // control data's deletion, at once. A UI tick lets it get there.
        ASSERT_TRUE(eventually(
            [&] { return read_file(file) == whole && !test_support::has_open(client.id(), file); }));
        ui.ticks(100, 1);
        ::kill(client.id(), SIGKILL);
        client.wait_exit();
    }
    fs::remove(switch_file);
    ASSERT_FALSE(stored_whole(home, mid));
    EXPECT_TRUE(fs::exists(file + ".aria2")) << "the control data went before the file was recorded whole";
    const std::string written = identity_on_disk(file);
    ASSERT_FALSE(written.empty());

    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = transfers_after_restart(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(eventually([&] {
        return ui.control(main, row).isMember("name") ||
               ui.control(main, "downloadFinishList/" + mid).isMember("name");
    }));
    if (const std::string shown = status(ui, main, row); shown == "pause" || shown == "error") {
        ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask")) << ui.text(main, row + "/fileSchedule");
    }
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + mid, "exists", true))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_EQ(identity_on_disk(file), written) << "the file the engine left was deleted";
    EXPECT_TRUE(read_file(file) == content(mid));
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// The data folder full as a download finishes: the user is told, in the
// error box the client tells failures in, that transfers cannot be stored
// and why, while the row shows 已完成. The control data stays until the
// finished file is recorded whole: with room again before the exit it is
// recorded, and the control data goes; after an exit still full the row
// stored as running has the engine continue its file, and it finishes with
// the service's bytes, never refused as a file no one can tell.
TEST_F(client_transfers, a_download_finished_on_a_full_disk_keeps_its_control_data_until_it_is_recorded) {
    for (const bool room_before_exit : {true, false}) {
        SCOPED_TRACE(room_before_exit ? "room before the exit" : "an exit still full");
        seed_adding({seeded_file("mid.bin", mid_size)});
        client_home home;
        temp_dir chosen, switches;
        const std::string mid = item_named(root_id(), "mid.bin");
        const std::string row = "downloadingList/" + mid, file = chosen.path + "/mid.bin";
        const std::string switch_file = switches.path + "/switch";
        {
            client_process client(home, svc->settings_file, shim_environment(home, switch_file));
            auto& ui = client.ui();
            const int main = sign_in(ui);
            ASSERT_NE(main, 0);
            ASSERT_TRUE(download_into(ui, main, {mid}, chosen.path));
            ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "active"));
            ASSERT_TRUE(eventually([&] { return stored_status(home, mid) == "active"; }));
            // Held as the engine records the finish, then refused as by a full disk.
            write_file(switch_file, "stall");
            const std::string whole = content(mid);
            ASSERT_TRUE(eventually(
                [&] { return read_file(file) == whole && !test_support::has_open(client.id(), file); }));
            write_file(switch_file, "full");
            std::string told;
            ASSERT_TRUE(answer_box(ui, "btnOK", &told));
            EXPECT_EQ(told, "<f 2><c #333333>磁盘空间不足，传输记录无法保存，重启客户端后可能丢失</c></f>");
            EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + mid, "exists", true))
                << ui.text(main, row + "/fileSchedule");
            EXPECT_TRUE(fs::exists(file + ".aria2")) << "the control data went before its record was stored";
            if (room_before_exit) {
                fs::remove(switch_file);
                EXPECT_TRUE(eventually([&] {
                    return stored_status(home, mid) == "completed" && !fs::exists(file + ".aria2");
                })) << "stored "
                    << stored_status(home, mid);
            }
            ui.close(main, 2);
            ASSERT_EQ(client.wait_exit(), 0);
        }
        fs::remove(switch_file);

        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = transfers_after_restart(ui);
        ASSERT_NE(main, 0);
        EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + mid, "exists", true))
            << ui.text(main, row + "/fileSchedule");
        EXPECT_EQ(rows_named(ui, main, "downloadingList", mid), 0);
        ui.close(main, 2);
        EXPECT_EQ(client.wait_exit(), 0);
        EXPECT_TRUE(read_file(file) == content(mid));
        EXPECT_FALSE(fs::exists(file + ".aria2"));
    }
}

// The data folder fills while downloads run: the user is told once, and no
// download runs on with a state the folder cannot keep: each stops at once,
// its row saying why. What the user does meanwhile (a row deleted, a download
// added) and every record the folder could not take are kept and stored once
// it takes writes again: after the exit the rows are as the user left them,
// and the file the engine let go of counts as the engine left it, so a change
// the user makes after the exit is seen.
TEST_F(client_transfers, a_data_folder_filling_while_downloads_run_stops_them_and_loses_no_row_or_press) {
    seed();
    client_home home;
    temp_dir chosen, switches;
    const std::string big1 = item_named(root_id(), "big1.bin"), big2 = item_named(root_id(), "big2.bin");
    const std::string small = item_named(root_id(), "small.bin");
    const std::string row1 = "downloadingList/" + big1, part1 = chosen.path + "/big1.bin";
    const std::string row2 = "downloadingList/" + big2, added = "downloadingList/" + small;
    const std::string switch_file = switches.path + "/switch";
    const std::string unrecorded_text = "<f 1><c #FF0000>传输记录无法保存，稍后重试</c></f>";
    const auto handed = [&] {
        return stored_value(home, "SELECT handed FROM download_files WHERE res_id = ?;", big1);
    };
    {
        client_process client(home, svc->settings_file, shim_environment(home, switch_file));
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(ui, main, {big1, big2}, chosen.path));
        ASSERT_TRUE(engine_writes(client.id(), part1));
        ASSERT_TRUE(eventually([&] { return stored_status(home, big2) == "active"; }));
        write_file(switch_file, "full");
        std::string told;
        ASSERT_TRUE(answer_box(ui, "btnOK", &told));
        EXPECT_EQ(told, "<f 2><c #333333>磁盘空间不足，传输记录无法保存，重启客户端后可能丢失</c></f>");
        for (const std::string& row : {row1, row2}) {
            EXPECT_TRUE(ui.wait(main, row + "/fileSchedule", "text", unrecorded_text))
                << row << ": " << ui.text(main, row + "/fileSchedule");
        }
        ASSERT_TRUE(eventually([&] { return !test_support::has_open(client.id(), part1); }))
            << "the engine writes on";
        const std::string stopped = read_file(part1);
        ASSERT_TRUE(ui.click_async(main, row2 + "/btnDeleteTask"));
        ASSERT_TRUE(ui.wait(main, row2, "exists", false));
        const std::string part2 = chosen.path + "/big2.bin";
        EXPECT_TRUE(eventually([&] { return !fs::exists(part2) && !fs::exists(part2 + ".aria2"); }))
            << "the deleted row's partial file stays";
        // Refused while nothing of it can be stored: its row stays, and waits.
        ASSERT_TRUE(download_into(ui, main, {small}, chosen.path));
        EXPECT_TRUE(ui.wait(main, added + "/fileSchedule", "text", unrecorded_text))
            << ui.text(main, added + "/fileSchedule");
        EXPECT_EQ(stored_status(home, small), "");
        fs::remove(switch_file);
        EXPECT_TRUE(eventually([&] {
            return stored_rows(home, big2).empty() && stored_status(home, small) == "error" &&
                   stored_status(home, big1) == "error" && handed() == "0";
        })) << "stored: "
            << stored_status(home, big1) << " " << handed() << ", " << stored_rows(home, big2).size()
            << " rows of the deleted, the added " << stored_status(home, small);
        EXPECT_TRUE(read_file(part1) == stopped) << "the engine wrote after its row stopped";
        ui.close(main, 2);
        ASSERT_EQ(client.wait_exit(), 0);
    }
    write_in_place(part1, "the user's bytes");
    const std::string users = read_file(part1);

    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = transfers_after_restart(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.wait(main, row1, "attribute:task_status", "pause")) << status(ui, main, row1);
    ASSERT_TRUE(ui.wait(main, added, "attribute:task_status", "pause")) << status(ui, main, added);
    EXPECT_EQ(rows_named(ui, main, "downloadingList", big2), 0) << "the deleted row came back";
    ASSERT_TRUE(ui.click(main, row1 + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, row1 + "/fileSchedule", "text", changed_file_text))
        << ui.text(main, row1 + "/fileSchedule");
    ASSERT_TRUE(ui.click(main, added + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + small, "exists", true))
        << ui.text(main, added + "/fileSchedule");
    EXPECT_EQ(read_file(chosen.path + "/small.bin"), content(small));
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_TRUE(read_file(part1) == users) << "the user's bytes were written over";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(chosen.path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big1.bin", "big1.bin.aria2", "small.bin"}));
}

// Where the user's database cannot be written or opened, the user is told
// once at sign-in, in the error box, that transfers cannot be stored and why;
// downloads go on, kept in memory. The program's folder cannot be written:
// the data has no other place.
TEST_F(client_transfers, transfers_that_cannot_be_stored_are_told_once_with_their_cause) {
    seed();
    struct broken {
        const char* what;
        const char* name;  // of the box's rendering; none where it shows as another case's
        std::function<void(const std::string& data_home)> make;
        const char* told;
    };
    const broken cases[] = {
        {"a user folder that cannot be written", "read_only",
         [](const std::string& data_home) { ::chmod((data_home + "/Orlo/10001").c_str(), 0500); },
         "<f 2><c #333333>数据目录无写入权限，传输记录无法保存，重启客户端后可能丢失</c></f>"},
        {"a database that cannot be opened", "unusable",
         [](const std::string& data_home) { fs::create_directory(data_home + "/Orlo/10001/local_storage"); },
         "<f 2><c #333333>数据库无法打开，传输记录无法保存，重启客户端后可能丢失</c></f>"},
        {"no data folder, as it cannot be made", nullptr,
         [](const std::string& data_home) {
             fs::remove_all(data_home + "/Orlo");
             ::chmod(data_home.c_str(), 0500);
         },
         "<f 2><c #333333>数据目录无写入权限，传输记录无法保存，重启客户端后可能丢失</c></f>"},
    };
    const std::string small = item_named(root_id(), "small.bin");
    for (const broken& c : cases) {
        SCOPED_TRACE(c.what);
        client_home home;
        temp_dir chosen;
        // The folders go with the home again whatever the case left of them.
        struct writable_again {
            std::string data_home;
            ~writable_again() {
                ::chmod(data_home.c_str(), 0700);
                ::chmod((data_home + "/Orlo/10001").c_str(), 0700);
            }
        } restore{home.data()};
        c.make(home.data());
        const own_program_folder program(false);
        {
            client_process client(home, svc->settings_file);
            auto& ui = client.ui();
            ASSERT_NE(press_sign_in(ui), 0);
            const int box = ui.find_window("CloudClientMessageBox");
            ASSERT_NE(box, 0);
            if (c.name) {
                const std::string picture = home.root.path + "/storage_fault_box.png";
                ASSERT_TRUE(ui.screenshot(box, picture, false));
                keep_reference(picture, std::string("storage_fault_box_") + c.name + ".png");
            }
            std::string told;
            ASSERT_TRUE(answer_box(ui, "btnOK", &told));
            EXPECT_EQ(told, c.told);
            ASSERT_TRUE(ui.window_gone(box));
            const int main = ui.find_window("CloudClientMainFrame");
            ASSERT_NE(main, 0);
            ASSERT_TRUE(download_into(ui, main, {small}, chosen.path));
            EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + small, "exists", true));
            EXPECT_EQ(read_file(chosen.path + "/small.bin"), content(small));
            EXPECT_EQ(ui.find_window("CloudClientMessageBox", 0), 0) << "told twice";
            ui.close(main, 2);
            EXPECT_EQ(client.wait_exit(), 0);
        }
    }
}

// The user's data folder read-only (or full) at the start, with the rows of a
// paused and a finished download stored there before (by an earlier version,
// whose table the start cannot bring up to date): the rows are in the
// lists and the error box names the cause, whether the program's folder can
// take the data instead or not. The paused row's start waits, saying why: no
// file is handed to the engine whose record cannot be stored. Nothing is
// stored beside the program to hide them, and after a restart with the folder
// writable again they are as they were, and the paused row goes on from its bytes.
TEST_F(client_transfers, a_read_only_data_folder_keeps_the_stored_rows_in_view) {
    seed();
    const std::string root = root_id();
    const std::string small = item_named(root, "small.bin"), big1 = item_named(root, "big1.bin");
    const struct {
        const char* what;
        bool program_writable;
        bool full;
    } cases[] = {
        {"the program's folder writable", true, false},
        {"the program's folder not writable either", false, false},
        {"the data folder full", true, true},
    };
    const auto expect_rows = [&](automation& ui, int main, const char* when) {
        ASSERT_TRUE(ui.click(main, "optionTransList")) << when;
        EXPECT_TRUE(ui.wait(main, "downloadingList/" + big1, "attribute:task_status", "pause")) << when;
        EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + small, "exists", true)) << when;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client_home home;
        temp_dir chosen;
        const std::string part = chosen.path + "/big1.bin";
        {
            client_process client(home, svc->settings_file);
            auto& ui = client.ui();
            const int main = sign_in(ui);
            ASSERT_NE(main, 0);
            ASSERT_TRUE(download_into(ui, main, {small, big1}, chosen.path));
            ASSERT_TRUE(pause_running(ui, main, "downloadingList/" + big1, part));
            ASSERT_TRUE(ui.wait(main, "downloadFinishList/" + small, "exists", true));
            ui.close(main, 2);
            ASSERT_EQ(client.wait_exit(), 0);
        }
        ASSERT_TRUE(fs::exists(part + ".aria2"));
        const std::string partial = read_file(part);
        {
            // Written by an earlier version, whose table lacked the column that
            // cannot be added while the folder takes no writes.
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open((home.data() + "/Orlo/10001/local_storage").c_str(), &db), SQLITE_OK);
            EXPECT_EQ(
                sqlite3_exec(db, "ALTER TABLE tasks DROP COLUMN upload_folder;", nullptr, nullptr, nullptr),
                SQLITE_OK);
            sqlite3_close(db);
        }
        // The remembered login goes: the account is typed, and the lists alone
        // show what was read.
        fs::remove_all(home.data() + "/Orlo/Global");
        {
            std::optional<read_only_tree> data;
            temp_dir switches;
            std::map<std::string, std::string> environment;
            if (c.full) {
                write_file(switches.path + "/switch", "full");
                environment = shim_environment(home, switches.path + "/switch");
            } else {
                data.emplace(home.data() + "/Orlo");
            }
            const own_program_folder program(c.program_writable);
            client_process client(home, svc->settings_file, environment);
            auto& ui = client.ui();
            const int main = sign_in(ui);
            ASSERT_NE(main, 0);
            const int box = ui.find_window("CloudClientMessageBox");
            ASSERT_NE(box, 0);
            EXPECT_EQ(
                ui.text(box, "textMessage"),
                c.full
                    ? "<f 2><c #333333>磁盘空间不足，传输记录无法保存，重启客户端后可能丢失</c></f>"
                    : "<f 2><c #333333>数据目录无写入权限，传输记录无法保存，重启客户端后可能丢失</c></f>");
            // The window takes input again once the box has gone.
            ASSERT_TRUE(ui.click(box, "btnOK"));
            ASSERT_TRUE(ui.window_gone(box));
            expect_rows(ui, main, "with the folder read-only");
            // The engine is handed no file whose state cannot be stored: the
            // row waits, and says why.
            ASSERT_TRUE(ui.click(main, "downloadingList/" + big1 + "/btnControlDownloadTask"));
            EXPECT_TRUE(ui.wait(main, "downloadingList/" + big1 + "/fileSchedule", "text",
                                "<f 1><c #FF0000>传输记录无法保存，稍后重试</c></f>"))
                << ui.text(main, "downloadingList/" + big1 + "/fileSchedule");
            EXPECT_TRUE(read_file(part) == partial) << "the engine wrote into the file";
            ui.close(main, 2);
            EXPECT_EQ(client.wait_exit(), 0);
            EXPECT_FALSE(fs::exists(program.bin.path + "/Data/10001/local_storage"))
                << "a database beside the program";
        }
        // A full folder's session remembered the login elsewhere: it is typed again.
        fs::remove_all(home.data() + "/Orlo/Global");
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        expect_rows(ui, main, "after the restart");
        EXPECT_TRUE(read_file(part) == partial && fs::exists(part + ".aria2"));
        EXPECT_EQ(read_file(chosen.path + "/small.bin"), content(small));
        // Writable again: the row goes on from its bytes.
        ASSERT_TRUE(ui.click(main, "downloadingList/" + big1 + "/btnControlDownloadTask"));
        EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + big1, "exists", true))
            << ui.text(main, "downloadingList/" + big1 + "/fileSchedule");
        EXPECT_TRUE(read_file(part) == content(big1));
        ui.close(main, 2);
        EXPECT_EQ(client.wait_exit(), 0);
    }
}

// A paused download of an earlier version, which kept no table of download
// files (its rows and files made here, the table dropped): at the first start
// of this version its partial file with the engine's control data beside it
// is the row's own, and its start goes on from the bytes it has. A file the
// user put at another row's name after that first start is no row's: that
// row's start fails and leaves it.
TEST_F(client_transfers, a_paused_download_of_an_earlier_version_goes_on_from_its_bytes) {
    seed_adding({seeded_file("mid.bin", mid_size)});
    client_home home;
    temp_dir chosen;
    const std::string root = root_id();
    const std::string mid = item_named(root, "mid.bin"), big2 = item_named(root, "big2.bin");
    const std::string part = chosen.path + "/mid.bin", other = chosen.path + "/big2.bin";
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(ui, main, {mid, big2}, chosen.path));
        ASSERT_TRUE(pause_running(ui, main, "downloadingList/" + mid, part));
        ASSERT_TRUE(pause_running(ui, main, "downloadingList/" + big2, other));
        ASSERT_TRUE(eventually([&] { return fs::exists(part + ".aria2") && fs::exists(other + ".aria2"); }));
        ui.close(main, 2);
        ASSERT_EQ(client.wait_exit(), 0);
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((home.data() + "/Orlo/10001/local_storage").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "DROP TABLE download_files;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    fs::remove(other);
    fs::remove(other + ".aria2");
    // A mark in the bytes the partial file holds: a download that goes on
    // from them leaves it, one that starts again from 0 writes over it.
    const std::string mark = "0123456789";
    {
        std::fstream partial(part, std::ios::in | std::ios::out | std::ios::binary);
        partial << mark;
    }
    const std::string partial_file = identity_on_disk(part);
    ASSERT_FALSE(partial_file.empty());

    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = transfers_after_restart(ui);
    ASSERT_NE(main, 0);
    for (const std::string& id : {mid, big2})
        ASSERT_TRUE(ui.wait(main, "downloadingList/" + id, "attribute:task_status", "pause"));
    write_file(other, "the user's");
    write_file(other + ".aria2", "left behind");
    ASSERT_TRUE(ui.click(main, "downloadingList/" + big2 + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, "downloadingList/" + big2 + "/fileSchedule", "text", foreign_file_text))
        << ui.text(main, "downloadingList/" + big2 + "/fileSchedule");
    ASSERT_TRUE(ui.click(main, "downloadingList/" + mid + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + mid, "exists", true))
        << ui.text(main, "downloadingList/" + mid + "/fileSchedule");
    EXPECT_EQ(identity_on_disk(part), partial_file);
    EXPECT_TRUE(read_file(part) == mark + content(mid).substr(mark.size()))
        << "the download started again from 0";
    EXPECT_EQ(read_file(other), "the user's");
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_EQ(read_file(other), "the user's");
}

// A file of the user's that appears at a download's name in the instant
// between the client's look and its making of the file (made deterministic
// by the shim): the row fails as for any file it never wrote, the engine is
// never handed the download, and the user's bytes stay as they were.
TEST_F(client_transfers, a_file_that_appears_as_the_client_makes_it_is_never_written_into) {
    seed();
    client_home home;
    temp_dir chosen, switches;
    const std::string users(4096, 'u');
    const std::string root = root_id();
    const std::string big1 = item_named(root, "big1.bin"), small = item_named(root, "small.bin");
    const std::string row = "downloadingList/" + big1, file = chosen.path + "/big1.bin";
    client_process client(
        home, svc->settings_file,
        shim_environment(home, switches.path + "/switch",
                         {{"VELTRA_SHIM_APPEAR", "big1.bin"}, {"VELTRA_SHIM_APPEAR_TEXT", users}}));
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    svc->service.control("DELETE", "/__control/requests", "");
    ASSERT_TRUE(download_into(ui, main, {big1, small}, chosen.path));
    EXPECT_TRUE(ui.wait(main, row + "/fileSchedule", "text", foreign_file_text))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_EQ(status(ui, main, row), "error");
    // The other download, handed over with it, has finished: the engine was
    // never asked for the user's file's name.
    ASSERT_TRUE(ui.wait(main, "downloadFinishList/" + small, "exists", true));
    const Json::Value log = svc->control_get("/__control/requests");
    ASSERT_FALSE(log["requests"].empty());
    for (const Json::Value& request : log["requests"])
        EXPECT_EQ(request["path"].asString().find("/big1.bin"), std::string::npos) << request["path"];
    EXPECT_TRUE(read_file(file) == users) << "the engine wrote into the user's file";
    EXPECT_FALSE(fs::exists(file + ".aria2"));
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_TRUE(read_file(file) == users);
}

// A link planted in place of a missing folder of a folder download, before
// the client makes the folders below it: nothing is made or written through
// it; each of the folder's files fails with the link text as it starts.
TEST_F(client_transfers, a_link_in_place_of_a_missing_folder_of_a_folder_download_is_never_followed) {
    Json::Value folder, sub;
    folder["name"] = "DF";
    folder["folder"] = true;
    sub["name"] = "sub";
    sub["folder"] = true;
    sub["children"].append(seeded_file("deep.bin", 3000));
    folder["children"].append(sub);
    folder["children"].append(seeded_file("top.bin", 2000));
    seed_adding({folder});
    client_home home;
    temp_dir chosen, outside;
    fs::create_directory_symlink(outside.path, chosen.path + "/DF");
    const std::string root = root_id();
    const std::string folder_id = item_named(root, "DF");
    const std::string deep = item_named(item_named(folder_id, "sub"), "deep.bin");
    const std::string top = item_named(folder_id, "top.bin");
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(download_into(ui, main, {folder_id}, chosen.path));
    const std::string link_text = "<f 1><c #FF0000>路径含链接或非普通文件</c></f>";
    for (const std::string& id : {deep, top})
        EXPECT_TRUE(ui.wait(main, "downloadingList/" + id + "/fileSchedule", "text", link_text))
            << id << ": " << ui.text(main, "downloadingList/" + id + "/fileSchedule");
    EXPECT_TRUE(fs::is_empty(outside.path)) << "a folder was made through the link";
    EXPECT_TRUE(fs::is_symlink(chosen.path + "/DF"));
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// 全部暂停 is stored as the user pressed it, before the engine let go of the
// files (held back here): a log-out, an exit or a kill right after brings the
// rows back paused at the next sign-in, and nothing downloads them again. So
// are the rows' own 暂停, the client killed as soon as they read pausing.
TEST_F(client_transfers, a_pause_all_right_before_a_log_out_an_exit_or_a_kill_stays_a_pause) {
    enum class ending { log_out, exit, kill };
    struct ending_case {
        const char* what;
        ending how;
        bool rows_own;  // each row's 暂停 instead of 全部暂停, the ending at once
    };
    const ending_case endings[] = {{"log-out", ending::log_out, false},
                                   {"exit", ending::exit, false},
                                   {"kill", ending::kill, false},
                                   {"the rows' 暂停, at once a kill", ending::kill, true}};
    for (const auto& [what, how, rows_own] : endings) {
        SCOPED_TRACE(what);
        seed();
        client_home home;
        temp_dir chosen;
        const std::string big1 = item_named(root_id(), "big1.bin"), big2 = item_named(root_id(), "big2.bin");
        const std::map<std::string, std::string> parts = {{big1, chosen.path + "/big1.bin"},
                                                          {big2, chosen.path + "/big2.bin"}};
        auto client = std::make_unique<client_process>(
            home, svc->settings_file,
            std::map<std::string, std::string>{{"VELTRA_ENGINE_STOP_DELAY_MS", "4000"}});
        automation* ui = &client->ui();
        int main = sign_in(*ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(*ui, main, {big1, big2}, chosen.path));
        for (const auto& [id, part] : parts) {
            ASSERT_TRUE(ui->wait(main, "downloadingList/" + id, "attribute:task_status", "active"));
            ASSERT_TRUE(engine_writes(client->id(), part));
        }
        if (rows_own) {
            for (const auto& [id, part] : parts)
                ASSERT_TRUE(ui->click(main, "downloadingList/" + id + "/btnControlDownloadTask"));
        } else {
            ASSERT_TRUE(ui->click(main, "btnStartAllDownloadingTask"));
        }
        for (const auto& [id, part] : parts)
            ASSERT_TRUE(ui->wait(main, "downloadingList/" + id + "/fileSchedule", "text",
                                 "<f 1><c #6B6B6B>正在暂停...</c></f>"));
        if (!rows_own) {
            // Passes of the poll, which finds the engine still writing, leave the
            // pause stored; the ending still comes before the engine let go.
            ASSERT_TRUE(ui->ticks(1000, 2));
            for (const auto& [id, part] : parts)
                ASSERT_EQ(ui->text(main, "downloadingList/" + id + "/fileSchedule"),
                          "<f 1><c #6B6B6B>正在暂停...</c></f>");
        }
        if (how == ending::log_out) {
            ASSERT_TRUE(ui->close(main, 1));
            ASSERT_TRUE(ui->window_gone(main));
        } else {
            if (how == ending::exit)
                ASSERT_TRUE(ui->close(main, 2));
            else
                ::kill(client->id(), SIGKILL);
            client->wait_exit();
            client = std::make_unique<client_process>(home, svc->settings_file);
            ui = &client->ui();
        }
        const std::string signed_in = svc->control_get("/__control/requests")["last"].asString();
        // The log-out leaves the login window empty; a restart remembers the account.
        main = how == ending::log_out ? sign_in(*ui) : sign_in_again(*ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(ui->click(main, "optionTransList"));
        for (const auto& [id, part] : parts) {
            const std::string row = "downloadingList/" + id;
            EXPECT_TRUE(ui->wait(main, row + "/fileSchedule", "text", "<f 1><c #6B6B6B>已暂停...</c></f>"))
                << ui->text(main, row + "/fileSchedule");
            EXPECT_EQ(status(*ui, main, row), "pause");
            EXPECT_TRUE(eventually([&] { return !test_support::has_open(client->id(), part); }));
        }
        std::map<std::string, test_support::file_state> stopped;
        for (const auto& [id, part] : parts) stopped[id] = test_support::state_of(part);
        // Two passes of the poll later, nothing has run.
        ASSERT_TRUE(ui->ticks(1000, 2));
        for (const auto& [id, part] : parts) {
            EXPECT_TRUE(test_support::state_of(part) == stopped[id])
                << part << " was written after the sign-in";
            EXPECT_EQ(status(*ui, main, "downloadingList/" + id), "pause");
        }
        EXPECT_TRUE(
            svc->control_get("/__control/requests?path=/fs/download/file/url&since=" + signed_in)["requests"]
                .empty())
            << "a paused download was started again";
        ui->close(main, 2);
        EXPECT_EQ(client->wait_exit(), 0);
    }
}

// The engine later to let go of a paused download's file than the client
// waits for it (a machine too loaded): the row reads paused once the wait is
// over, and a start while the engine still holds the file does not wait for
// good: it fails with what helps. Once the engine let go, 重试 goes on to the
// service's bytes.
TEST_F(client_transfers, a_start_while_the_engine_still_stops_the_rows_earlier_run_says_so) {
    seed_adding({seeded_file("mid.bin", mid_size)});
    client_home home;
    temp_dir chosen;
    const std::string late = home.root.path + "/late_let_go";
    auto environment = late_engine_environment(late);
    environment["VELTRA_SHIM_LATE_LET_GO_MS"] = "40000";  // well past the client's 10 s wait
    client_process client(home, svc->settings_file, environment);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string mid = item_named(root_id(), "mid.bin");
    const std::string row = "downloadingList/" + mid, part = chosen.path + "/mid.bin";
    const std::string button = row + "/btnControlDownloadTask";
    ASSERT_TRUE(download_into(ui, main, {mid}, chosen.path));
    ASSERT_TRUE(engine_writes(client.id(), part));
    ASSERT_TRUE(ui.click(main, button));
    ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "pause"));
    ASSERT_TRUE(test_support::has_open(client.id(), part)) << "the engine let go within the client's wait";
    ASSERT_TRUE(ui.click(main, button));
    EXPECT_TRUE(
        ui.wait(main, row + "/fileSchedule", "text", "<f 1><c #FF0000>上次下载仍在停止，稍后重试</c></f>"))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_EQ(status(ui, main, row), "error");
    EXPECT_EQ(ui.control(main, button)["tooltip"].asString(), "重试");
    ASSERT_TRUE(test_support::has_open(client.id(), part))
        << "the engine let go before the start was refused";
    ASSERT_TRUE(eventually([&] { return !test_support::has_open(client.id(), part); }));
    ASSERT_TRUE(ui.click(main, button));
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + mid, "exists", true))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_TRUE(read_file(part) == content(mid)) << "not the service's bytes";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_FALSE(read_file(late).empty()) << "the engine was not late to let go";
}

// A pause pressed right before the client is killed, or before a log-out the
// engine answers late: the engine held the file, control data beside it, when
// the user's records closed. They are settled to the file as the engine left it
// at the next sign-in, or at the late let-go: bytes written after that are the
// user's, and a start keeps them and says so.
TEST_F(client_transfers, a_file_the_engine_held_at_a_kill_or_a_log_out_is_the_users_once_settled) {
    const std::pair<const char*, bool> endings[] = {{"kill", true}, {"log-out", false}};
    for (const auto& [what, kill] : endings) {
        SCOPED_TRACE(what);
        seed();
        client_home home;
        temp_dir chosen;
        const std::string big1 = item_named(root_id(), "big1.bin");
        const std::string row = "downloadingList/" + big1, part = chosen.path + "/big1.bin";
        const auto handed = [&] {
            return stored_value(home, "SELECT handed FROM download_files WHERE res_id = ?;", big1);
        };
        auto environment = late_engine_environment(home.root.path + "/late_let_go");
        environment["VELTRA_SHIM_LATE_LET_GO_MS"] = "1500";
        auto client = std::make_unique<client_process>(home, svc->settings_file, environment);
        automation* ui = &client->ui();
        int main = sign_in(*ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(*ui, main, {big1}, chosen.path));
        ASSERT_TRUE(engine_writes(client->id(), part));
        ASSERT_TRUE(eventually([&] { return fs::exists(part + ".aria2"); }));
        ASSERT_TRUE(ui->click(main, row + "/btnControlDownloadTask"));
        if (kill) {
            // Killed once the pause is stored, before the engine lets go.
            ASSERT_TRUE(eventually([&] { return stored_status(home, big1) == "pause"; }));
            ::kill(client->id(), SIGKILL);
            client->wait_exit();
            ASSERT_EQ(handed(), "1") << "the engine let go before the kill";
            client = std::make_unique<client_process>(home, svc->settings_file);
            ui = &client->ui();
            main = transfers_after_restart(*ui);
        } else {
            ASSERT_TRUE(ui->close(main, 1));
            ASSERT_TRUE(ui->window_gone(main));
            ASSERT_TRUE(eventually([&] { return !test_support::has_open(client->id(), part); }));
            EXPECT_TRUE(eventually([&] { return handed() == "0"; })) << "the late let-go was not recorded";
            main = sign_in(*ui);
            ASSERT_TRUE(main != 0 && ui->click(main, "optionTransList"));
        }
        ASSERT_NE(main, 0);
        ASSERT_TRUE(ui->wait(main, row, "attribute:task_status", "pause"))
            << status(*ui, main, row) << ", stored " << stored_status(home, big1) << ": "
            << ui->text(main, row + "/fileSchedule");
        // The sign-in settles what the kill left once the rows are listed.
        ASSERT_TRUE(eventually([&] { return handed() == "0"; })) << "the file left behind was not settled";
        ASSERT_TRUE(fs::exists(part + ".aria2"));
        write_in_place(part, "the user's tags!");
        const std::string users = read_file(part);
        ASSERT_TRUE(ui->click(main, row + "/btnControlDownloadTask"));
        EXPECT_TRUE(ui->wait(main, row + "/fileSchedule", "text", changed_file_text))
            << ui->text(main, row + "/fileSchedule");
        EXPECT_EQ(rows_named(*ui, main, "downloadFinishList", big1), 0);
        EXPECT_TRUE(read_file(part) == users) << "the user's bytes were written over";
        ui->close(main, 2);
        EXPECT_EQ(client->wait_exit(), 0);
        EXPECT_TRUE(read_file(part) == users);
    }
}

std::string client_transfers::kill_while_the_engine_holds(const client_home& home,
                                                          const std::string& folder) {
    const std::string big1 = item_named(root_id(), "big1.bin");
    const std::string row = "downloadingList/" + big1, part = folder + "/big1.bin";
    auto environment = late_engine_environment(home.root.path + "/late_let_go");
    // Let go of only at the end of the process: never, as it is killed.
    environment["VELTRA_SHIM_LATE_LET_GO_MS"] = "1";
    environment["VELTRA_SHIM_LATE_UNTIL"] = home.root.path + "/never";
    client_process client(home, svc->settings_file, environment);
    automation& ui = client.ui();
    const int main = sign_in(ui);
    const auto step = [](bool ok, const char* what) {
        if (!ok) ADD_FAILURE() << "killed while the engine holds the file: " << what;
        return ok;
    };
    if (!step(main != 0, "signed in") || !step(download_into(ui, main, {big1}, folder), "downloading") ||
        !step(engine_writes(client.id(), part), "written") ||
        !step(eventually([&] { return fs::exists(part + ".aria2"); }), "control data") ||
        !step(ui.click(main, row + "/btnControlDownloadTask"), "paused") ||
        !step(eventually([&] { return stored_status(home, big1) == "pause"; }), "pause stored"))
        return {};
    ::kill(client.id(), SIGKILL);
    client.wait_exit();
    step(stored_value(home, "SELECT handed FROM download_files WHERE res_id = ?;", big1) == "1",
         "the engine let go before the kill");
    return big1;
}

// The engine late to let go of a paused download's file across a log-out
// and another account's sign-in: the file stays the engine's whoever signs in
// meanwhile. The demo user back before the let-go goes on from the bytes
// the engine wrote; a let-go while the other account is
// signed in is recorded, so that a program's edit made after it is the
// user's, kept at 开始.
TEST_F(client_transfers, a_late_let_go_across_another_accounts_sign_in_keeps_the_engines_bytes_apart) {
    struct late_case {
        const char* what;
        bool back_before_let_go;
    };
    const late_case cases[] = {{"back before the let-go", true},
                               {"let go while the other account is signed in, then edited", false}};
    for (const late_case& c : cases) {
        SCOPED_TRACE(c.what);
        seed_with_another_account();
        client_home home;
        temp_dir chosen;
        const std::string big1 = item_named(root_id(), "big1.bin");
        const std::string row = "downloadingList/" + big1, part = chosen.path + "/big1.bin";
        const std::string let_go = home.root.path + "/let_go";
        const auto handed = [&] {
            return stored_value(home, "SELECT handed FROM download_files WHERE res_id = ?;", big1);
        };
        auto environment = late_engine_environment(home.root.path + "/late_let_go");
        environment["VELTRA_SHIM_LATE_LET_GO_MS"] = "1";
        environment["VELTRA_SHIM_LATE_UNTIL"] = let_go;
        client_process client(home, svc->settings_file, environment);
        automation& ui = client.ui();
        int main = sign_in(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(ui, main, {big1}, chosen.path));
        ASSERT_TRUE(engine_writes(client.id(), part));
        ASSERT_TRUE(eventually([&] { return fs::exists(part + ".aria2"); }));
        ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
        ASSERT_TRUE(eventually([&] { return stored_status(home, big1) == "pause"; }));
        main = switch_account(ui, main, other_account, other_password, "另一用户");
        ASSERT_NE(main, 0);
        ASSERT_TRUE(test_support::has_open(client.id(), part)) << "the engine let go";
        std::string users;
        if (c.back_before_let_go) {
            main = switch_account(ui, main, demo_account, demo_password, "演示用户");
            ASSERT_NE(main, 0);
            ASSERT_TRUE(test_support::has_open(client.id(), part)) << "the engine let go";
            write_file(let_go, "");
            ASSERT_TRUE(eventually([&] { return !test_support::has_open(client.id(), part); }));
        } else {
            write_file(let_go, "");
            ASSERT_TRUE(eventually([&] { return !test_support::has_open(client.id(), part); }));
            EXPECT_TRUE(eventually([&] { return handed() == "0"; })) << "the let-go was not recorded";
            write_in_place(part, "the user's tags!");
            users = read_file(part);
            main = switch_account(ui, main, demo_account, demo_password, "演示用户");
            ASSERT_NE(main, 0);
        }
        ASSERT_TRUE(ui.click(main, "optionTransList"));
        ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "pause")) << status(ui, main, row);
        ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
        if (c.back_before_let_go) {
            // Going on from the engine's bytes, all of them the service's.
            const auto left = fs::file_size(part);
            EXPECT_TRUE(ui.wait(main, row, "attribute:task_status", "active"))
                << status(ui, main, row) << ": " << ui.text(main, row + "/fileSchedule");
            EXPECT_TRUE(eventually([&] { return fs::file_size(part) > left; })) << "not written on";
            const std::string bytes = read_file(part);
            EXPECT_TRUE(content(big1).compare(0, bytes.size(), bytes) == 0) << "not the service's bytes";
        } else {
            EXPECT_TRUE(ui.wait(main, row + "/fileSchedule", "text", changed_file_text))
                << ui.text(main, row + "/fileSchedule");
            EXPECT_EQ(rows_named(ui, main, "downloadFinishList", big1), 0);
            EXPECT_TRUE(read_file(part) == users) << "the user's bytes were written over";
        }
        ui.close(main, 2);
        EXPECT_EQ(client.wait_exit(), 0);
    }
}

// A drive the download folder is on: a folder bound over it in the test's own
// mount namespace, unmounted and mounted again; where no mount can be made
// here, the folder renamed away and back.
class download_drive {
public:
    explicit download_drive(const std::string& folder) : at(folder) {
        static const bool own_mounts =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        mounted = own_mounts && ::mount(drive.path.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~download_drive() {
        if (mounted && !away) ::umount2(at.c_str(), MNT_DETACH);
        if (!mounted && away) ::rename((at + ".away").c_str(), at.c_str());
    }
    download_drive(const download_drive&) = delete;
    download_drive& operator=(const download_drive&) = delete;
    bool take_away() {
        away = mounted ? ::umount2(at.c_str(), 0) == 0 : ::rename(at.c_str(), (at + ".away").c_str()) == 0;
        return away;
    }
    bool bring_back() {
        away = !(mounted ? ::mount(drive.path.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0
                         : ::rename((at + ".away").c_str(), at.c_str()) == 0);
        return !away;
    }
    // Where a file of the folder is while the drive is away.
    std::string on_drive(const std::string& name) const {
        return (mounted ? drive.path : at + ".away") + "/" + name;
    }
    bool mounted = false;

private:
    std::string at;
    temp_dir drive;
    bool away = false;
};

// The client killed while its engine held a download's file, in a folder on
// a drive that is away when the user next signs in: a program edits the
// file on the drive before it is back. The record proves the file only as
// last recorded, so 开始 keeps the edit and the row says the file is not
// verified.
TEST_F(client_transfers, a_file_whose_drive_was_away_at_the_sign_in_is_never_taken_as_it_stands) {
    seed();
    client_home home;
    temp_dir chosen;
    download_drive drive(chosen.path);
    RecordProperty("drive", drive.mounted ? "bind mount" : "folder renamed away and back");
    const std::string big1 = kill_while_the_engine_holds(home, chosen.path);
    ASSERT_FALSE(big1.empty());
    const std::string row = "downloadingList/" + big1, part = chosen.path + "/big1.bin";
    const auto handed = [&] {
        return stored_value(home, "SELECT handed FROM download_files WHERE res_id = ?;", big1);
    };
    ASSERT_TRUE(drive.take_away());
    client_process client(home, svc->settings_file);
    automation& ui = client.ui();
    const int main = transfers_after_restart(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.wait(main, row, "attribute:task_status", "pause")) << status(ui, main, row);
    // The sign-in looked for the file and did not see it.
    EXPECT_TRUE(eventually([&] { return handed() == "2"; })) << handed();
    write_in_place(drive.on_drive("big1.bin"), "the user's tags!");
    const std::string users = read_file(drive.on_drive("big1.bin"));
    ASSERT_TRUE(drive.bring_back());
    ASSERT_TRUE(read_file(part) == users);
    ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, row + "/fileSchedule", "text", unverified_file_text))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_EQ(rows_named(ui, main, "downloadFinishList", big1), 0);
    EXPECT_TRUE(read_file(part) == users) << "the user's bytes were written over";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// The sign-in after a kill that left a download's file in the engine's
// hands lists the rows first and settles the file after: with the file's
// reads held (a drive slow to answer) the row is listed, its record not
// settled yet; once the reads go on, it is.
TEST_F(client_transfers, a_sign_in_lists_its_rows_before_it_settles_the_files_a_kill_left) {
    seed();
    client_home home;
    temp_dir chosen;
    const std::string big1 = kill_while_the_engine_holds(home, chosen.path);
    ASSERT_FALSE(big1.empty());
    const std::string row = "downloadingList/" + big1, switch_file = home.root.path + "/reads";
    const auto handed = [&] {
        return stored_value(home, "SELECT handed FROM download_files WHERE res_id = ?;", big1);
    };
    write_file(switch_file, "hold");
    client_process client(
        home, svc->settings_file,
        shim_environment(home, switch_file,
                         {{"VELTRA_SHIM_FOLDER", fs::canonical(chosen.path).string() + "/"}}));
    automation& ui = client.ui();
    const int main = transfers_after_restart(ui);
    const bool listed = main != 0 && ui.wait(main, row, "attribute:task_status", "pause");
    EXPECT_TRUE(listed) << "not listed while the file's reads are held";
    EXPECT_EQ(handed(), "1") << "settled before its reads went on";
    write_file(switch_file, "none");
    EXPECT_TRUE(eventually([&] { return handed() == "0"; })) << "not settled once listed";
    if (main != 0) ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// A paused download whose file stands with the engine's control data goes
// on only over the file as the engine left it. Bytes written into it since
// (in place, in place with its time put back, appended, or with its control
// data gone) are the user's: the
// start keeps them and the row says so, at each later start and after a
// restart, and offers no start of its own. What writes no byte (a read,
// touch -a, chmod, a tag, cp -p of the same bytes) goes on to the service's
// bytes, and so does a download whose client was killed while its engine
// wrote.
TEST_F(client_transfers, a_paused_file_changed_since_the_engine_left_it_is_never_written_over) {
    struct edit {
        const char* what;
        std::function<void(const std::string& path)> make;
        bool kept;
    };
    const edit edits[] = {
        {"16 bytes in place at 0", [](const std::string& path) { write_in_place(path, "the user's tags!"); },
         true},
        {"128 bytes appended",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary | std::ios::app) << std::string(128, 'u');
         },
         true},
        {"16 bytes in place, touch -r", edit_keeping_times, true},
        {"its control data gone, 16 bytes in place, touch -r",
         [](const std::string& path) {
             ASSERT_TRUE(fs::remove(path + ".aria2"));
             edit_keeping_times(path);
         },
         true},
        {"read", [](const std::string& path) { EXPECT_FALSE(read_file(path).empty()); }, false},
        {"touch -a", touch_access, false},
        {"chmod", [](const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); }, false},
        {"a tag",
         [](const std::string& path) { ASSERT_EQ(::setxattr(path.c_str(), "user.tag", "x", 1, 0), 0); },
         false},
        {"cp -p of the same bytes",
         [](const std::string& path) {
             const std::string copy = path + ".copy";
             ASSERT_EQ(std::system(("cp -p '" + path + "' '" + copy + "' && cp -p '" + copy + "' '" + path +
                                    "' && rm '" + copy + "'")
                                       .c_str()),
                       0);
         },
         false},
    };
    std::vector<Json::Value> files;
    for (std::size_t i = 0; i < std::size(edits); ++i)
        files.push_back(seeded_file("e" + std::to_string(i) + ".bin", mid_size));
    seed_adding(files);
    client_home home;
    temp_dir chosen;
    const std::string root = root_id();
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < std::size(edits); ++i)
        ids.push_back(item_named(root, "e" + std::to_string(i) + ".bin"));
    const std::string big1 = item_named(root, "big1.bin"), small = item_named(root, "small.bin");
    const auto part = [&](std::size_t i) { return chosen.path + "/e" + std::to_string(i) + ".bin"; };
    const auto row = [&](std::size_t i) { return "downloadingList/" + ids[i]; };
    std::vector<std::string> users(std::size(edits));
    const auto still_refused = [&](automation& ui, int main) {
        for (std::size_t i = 0; i < std::size(edits); ++i) {
            if (!edits[i].kept) continue;
            SCOPED_TRACE(edits[i].what);
            EXPECT_EQ(ui.text(main, row(i) + "/fileSchedule"), changed_file_text);
            EXPECT_FALSE(ui.control(main, row(i) + "/btnControlDownloadTask")["enabled"].asBool())
                << "a start is offered";
            EXPECT_FALSE(ui.click(main, row(i) + "/btnControlDownloadTask"));
            EXPECT_TRUE(read_file(part(i)) == users[i]) << "the user's bytes were written over";
        }
    };
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        // One download runs at a time and is paused once it has bytes, so
        // that none finishes while the others are paused one by one.
        ASSERT_TRUE(set_running_downloads(ui, main, 1));
        ASSERT_TRUE(download_into(ui, main, ids, chosen.path));
        std::set<std::size_t> paused_rows;
        ASSERT_TRUE(eventually([&] {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (paused_rows.count(i) || status(ui, main, row(i)) != "active") continue;
                if (!pause_running(ui, main, row(i), part(i))) return true;
                paused_rows.insert(i);
            }
            return paused_rows.size() == ids.size();
        }));
        ASSERT_EQ(paused_rows.size(), ids.size());
        ASSERT_TRUE(set_running_downloads(ui, main, 0));
        // The file as the engine left it at each pause is what the client keeps.
        for (std::size_t i = 0; i < ids.size(); ++i)
            ASSERT_TRUE(eventually([&] {
                return fs::exists(part(i) + ".aria2") && stored_state(home, ids[i]) == state_on_disk(part(i));
            }));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(edits[i].what);
            edits[i].make(part(i));
            users[i] = read_file(part(i));
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (!edits[i].kept) continue;
            SCOPED_TRACE(edits[i].what);
            ASSERT_TRUE(ui.click(main, row(i) + "/btnControlDownloadTask"));
            EXPECT_TRUE(ui.wait(main, row(i) + "/fileSchedule", "text", changed_file_text))
                << ui.text(main, row(i) + "/fileSchedule");
        }
        still_refused(ui, main);
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (!edits[i].kept) {
                ASSERT_TRUE(ui.click(main, row(i) + "/btnControlDownloadTask")) << edits[i].what;
            }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (edits[i].kept) continue;
            SCOPED_TRACE(edits[i].what);
            EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + ids[i], "exists", true))
                << ui.text(main, row(i) + "/fileSchedule");
            EXPECT_TRUE(read_file(part(i)) == content(ids[i])) << "not the service's bytes";
        }
        still_refused(ui, main);
        // 全部开始 leaves the refused rows as they are, and their files the user's.
        if (ui.text(main, "btnStartAllDownloadingTask") == "全部暂停") {
            ASSERT_TRUE(ui.click(main, "btnStartAllDownloadingTask"));
        }
        ASSERT_TRUE(ui.click(main, "btnStartAllDownloadingTask"));
        ASSERT_EQ(ui.text(main, "btnStartAllDownloadingTask"), "全部暂停");
        // Killed while its engine writes another download, one paused and
        // started again since: what the engine wrote after the pause is its own.
        const std::string big_part = chosen.path + "/big1.bin";
        ASSERT_TRUE(download_into(ui, main, {big1}, chosen.path));
        ASSERT_TRUE(pause_running(ui, main, "downloadingList/" + big1, big_part));
        ASSERT_TRUE(eventually([&] { return stored_state(home, big1) == state_on_disk(big_part); }));
        const auto paused = state_on_disk(big_part);
        ASSERT_TRUE(ui.click(main, "downloadingList/" + big1 + "/btnControlDownloadTask"));
        ASSERT_TRUE(eventually([&] {
            return test_support::has_open(client.id(), big_part) && !(state_on_disk(big_part) == paused);
        }));
        ::kill(client.id(), SIGKILL);
        client.wait_exit();
    }
    ASSERT_TRUE(fs::exists(chosen.path + "/big1.bin.aria2"));
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = transfers_after_restart(ui);
    ASSERT_NE(main, 0);
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (edits[i].kept) {
            ASSERT_TRUE(ui.wait(main, row(i) + "/fileSchedule", "text", changed_file_text));
        }
    still_refused(ui, main);
    // The killed download goes on from its bytes as it starts again.
    const std::string big_row = "downloadingList/" + big1;
    ASSERT_TRUE(eventually([&] {
        return ui.control(main, big_row).isMember("name") ||
               ui.control(main, "downloadFinishList/" + big1).isMember("name");
    }));
    if (const std::string shown = status(ui, main, big_row); shown == "pause" || shown == "error") {
        ASSERT_TRUE(ui.click(main, big_row + "/btnControlDownloadTask"));
    }
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + big1, "exists", true))
        << ui.text(main, big_row + "/fileSchedule");
    EXPECT_TRUE(read_file(chosen.path + "/big1.bin") == content(big1));
    ASSERT_TRUE(download_into(ui, main, {small}, chosen.path));
    ASSERT_TRUE(ui.wait(main, "downloadFinishList/" + small, "exists", true));
    still_refused(ui, main);
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (edits[i].kept) {
            EXPECT_TRUE(read_file(part(i)) == users[i]) << edits[i].what;
        }
}

// The paused downloads of an earlier version, which kept no table of
// download files (its rows and files made here, the table dropped): a row's
// file is taken as its own only as that version's engine left it, however
// its folder is at the first start of this version: one row's folder is away then (a
// drive not mounted yet), and its row goes on from its bytes once the
// folder is back, as the others do. A file of the user's renamed over a
// partial file, its control data left beside it, is refused and kept.
TEST_F(client_transfers, an_earlier_versions_paused_downloads_are_taken_only_as_its_engine_left_them) {
    seed_adding({seeded_file("m1.bin", mid_size), seeded_file("m2.bin", mid_size),
                 seeded_file("m3.bin", mid_size), seeded_file("m4.bin", mid_size)});
    client_home home;
    temp_dir chosen, drive;
    const std::string root = root_id();
    const std::string m1 = item_named(root, "m1.bin"), m2 = item_named(root, "m2.bin"),
                      m3 = item_named(root, "m3.bin"), m4 = item_named(root, "m4.bin");
    const std::string mounted = drive.path + "/mounted", unmounted = drive.path + "/unmounted";
    fs::create_directory(mounted);
    const std::map<std::string, std::string> parts = {{m1, chosen.path + "/m1.bin"},
                                                      {m2, chosen.path + "/m2.bin"},
                                                      {m3, mounted + "/m3.bin"},
                                                      {m4, chosen.path + "/m4.bin"}};
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(ui, main, {m1, m2, m4}, chosen.path));
        ASSERT_TRUE(download_into(ui, main, {m3}, mounted));
        for (const auto& [id, part] : parts)
            ASSERT_TRUE(pause_running(ui, main, "downloadingList/" + id, part));
        ASSERT_TRUE(eventually([&] {
            return std::all_of(parts.begin(), parts.end(),
                               [](const auto& p) { return fs::exists(p.second + ".aria2"); });
        }));
        ui.close(main, 2);
        ASSERT_EQ(client.wait_exit(), 0);
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((home.data() + "/Orlo/10001/local_storage").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "DROP TABLE download_files;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // A mark in the bytes each partial file holds: a download that goes on
    // from them leaves it, one that starts again from 0 writes over it.
    const std::string mark = "0123456789";
    for (const auto& [id, part] : parts) {
        std::fstream partial(part, std::ios::in | std::ios::out | std::ios::binary);
        partial << mark;
    }
    // The user's own file saved at m4's name: written beside it, renamed over.
    // Longer than the download, it can never be taken for a partial file of
    // it, however far the engine had got before the pause.
    const std::string users(mid_size + 64 * 1024, 'u');
    write_file(parts.at(m4) + ".new", users);
    fs::rename(parts.at(m4) + ".new", parts.at(m4));
    fs::rename(mounted, unmounted);
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = transfers_after_restart(ui);
    ASSERT_NE(main, 0);
    for (const auto& [id, part] : parts)
        ASSERT_TRUE(ui.wait(main, "downloadingList/" + id, "attribute:task_status", "pause"));
    fs::rename(unmounted, mounted);
    for (const auto& [id, part] : parts)
        ASSERT_TRUE(ui.click(main, "downloadingList/" + id + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, "downloadingList/" + m4 + "/fileSchedule", "text", foreign_file_text))
        << ui.text(main, "downloadingList/" + m4 + "/fileSchedule");
    for (const std::string& id : {m1, m2, m3}) {
        EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + id, "exists", true))
            << id << ": " << ui.text(main, "downloadingList/" + id + "/fileSchedule");
        EXPECT_TRUE(read_file(parts.at(id)) == mark + content(id).substr(mark.size()))
            << id << ": not gone on from its bytes";
    }
    EXPECT_TRUE(read_file(parts.at(m4)) == users) << "the user's file was written into";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_TRUE(read_file(parts.at(m4)) == users);
}

// The engine's control data of a paused download of total bytes, none of
// them written, as the engine leaves it (version 1, big-endian).
std::string control_data(uint64_t total) {
    std::string out("\0\1", 2);
    const auto number = [&](uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    number(0, 4);        // extension
    number(0, 4);        // no info hash
    number(1 << 20, 4);  // piece length
    number(total, 8);
    number(0, 8);  // uploaded
    number(1, 4);  // bitfield length
    number(0, 1);  // no piece done
    number(0, 4);  // no piece in flight
    return out;
}

// The first start after an update from a version without the record of its
// files is killed while it takes that version's paused rows as their own:
// the next start still takes each of them, and a row after the point of the
// kill goes on from its bytes.
TEST_F(client_transfers, a_first_start_after_an_update_cut_short_leaves_every_row_its_bytes) {
    seed_adding({seeded_file("mid.bin", mid_size)});
    client_home home;
    temp_dir chosen, switches;
    const std::string mid = item_named(root_id(), "mid.bin");
    const std::string part = chosen.path + "/mid.bin";
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(download_into(ui, main, {mid}, chosen.path));
        ASSERT_TRUE(pause_running(ui, main, "downloadingList/" + mid, part));
        ASSERT_TRUE(eventually([&] { return fs::exists(part + ".aria2"); }));
        ui.close(main, 2);
        ASSERT_EQ(client.wait_exit(), 0);
    }
    // The earlier version's table: no record of the files, and many paused
    // rows, mid.bin's the last of them.
    constexpr int rows_before = 400;
    const std::string database = home.data() + "/Orlo/10001/local_storage";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DROP TABLE download_files; BEGIN;", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        for (int i = 0; i < rows_before; ++i) {
            const std::string name = "fill" + std::to_string(i) + ".bin";
            write_file(chosen.path + "/" + name + ".aria2", control_data(4096));
            write_file(chosen.path + "/" + name, "");
            fs::resize_file(fs::path(chosen.path) / name, 4096);
            const std::string row =
                "INSERT INTO tasks (res_id, res_name, res_type, res_size, res_local_path, "
                "task_status, task_type) VALUES ('fill" +
                std::to_string(i) + "', '" + name + "', 'file', 4096, '" + chosen.path +
                "', 'pause', 'download');";
            ASSERT_EQ(sqlite3_exec(db, row.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        const std::string last = "UPDATE tasks SET rowid = 1000000 WHERE res_id = '" + mid + "';";
        ASSERT_EQ(sqlite3_exec(db, last.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string mark = "0123456789";
    {
        std::fstream partial(part, std::ios::in | std::ios::out | std::ios::binary);
        partial << mark;
    }
    {
        // Killed as it looks at a row halfway through.
        client_process client(
            home, svc->settings_file,
            shim_environment(home, switches.path + "/switch",
                             {{"VELTRA_SHIM_END_AT", "fill" + std::to_string(rows_before / 2) + ".bin"}}));
        auto& ui = client.ui();
        sign_in_again(ui);
        EXPECT_NE(client.wait_exit(), 0) << "not killed on its way";
    }
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = transfers_after_restart(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.wait(main, "downloadingList/" + mid, "attribute:task_status", "pause"));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* count = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM download_files WHERE identity != '';", -1,
                                     &count, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(count, 0), rows_before + 1) << "rows that lost their claim";
        sqlite3_finalize(count);
        sqlite3_close(db);
    }
    ASSERT_TRUE(ui.click(main, "downloadingList/" + mid + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + mid, "exists", true))
        << ui.text(main, "downloadingList/" + mid + "/fileSchedule");
    EXPECT_TRUE(read_file(part) == mark + content(mid).substr(mark.size())) << "not gone on from its bytes";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

}  // namespace

// The engine opens a download's file by its name only once the service
// answers its request: the request is held at the service while a program of
// the user's puts its own bytes at the name. The engine is refused that file,
// the row never reads 已完成, and the user's bytes stay as they were.
TEST_F(client_transfers, a_file_changed_before_the_engine_opens_it_is_never_the_downloads) {
    seed();
    const std::string users = pattern(64 * 1024, 'u');
    struct put_case {
        const char* what;
        std::function<void(const std::string& file)> put;
        const std::string& row_text;
    };
    const std::vector<put_case> cases = {
        {"a file renamed over the one made",
         [&](const std::string& file) {
             write_file(file + ".users", users);
             fs::rename(file + ".users", file);
         },
         foreign_file_text},
        {"bytes written into the file made",
         [&](const std::string& file) {
             std::fstream made(file, std::ios::in | std::ios::out | std::ios::binary);
             made << users;
         },
         changed_file_text},
        {"the whole length written into the file made",
         [&](const std::string& file) {
             std::fstream made(file, std::ios::in | std::ios::out | std::ios::binary);
             made << pattern(big_size + 1, 'w');
         },
         changed_file_text},
    };
    for (const put_case& c : cases) {
        SCOPED_TRACE(c.what);
        seed();
        client_home home;
        temp_dir chosen;
        const std::string big1 = item_named(root_id(), "big1.bin");
        const std::string row = "downloadingList/" + big1, file = chosen.path + "/big1.bin";
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        hold_download_of("big1.bin");
        ASSERT_TRUE(download_into(ui, main, {big1}, chosen.path));
        ASSERT_TRUE(one_download_held());
        ASSERT_TRUE(fs::exists(file));
        c.put(file);
        const std::string put = read_file(file);
        svc->service.control("DELETE", "/__control/faults", "");
        EXPECT_TRUE(ui.wait(main, row + "/fileSchedule", "text", c.row_text))
            << ui.text(main, row + "/fileSchedule");
        EXPECT_EQ(status(ui, main, row), "error");
        EXPECT_EQ(rows_named(ui, main, "downloadFinishList", big1), 0);
        EXPECT_TRUE(read_file(file) == put) << "the engine wrote into the user's bytes";
        EXPECT_FALSE(fs::exists(file + ".aria2"));
        ui.close(main, 2);
        EXPECT_EQ(client.wait_exit(), 0);
        EXPECT_TRUE(read_file(file) == put);
    }
}

// A paused download started again while the service is slow to answer: what
// changes no byte of its file before the engine first opens it (chmod and
// back, a tag, touch -a) lets it go on to the service's bytes, as at rest;
// bytes written in place with the time put back are the user's, kept.
TEST_F(client_transfers, a_harmless_change_before_the_engine_opens_a_paused_file_lets_it_go_on) {
    struct act {
        const char* what;
        std::function<void(const std::string& path)> make;
        bool kept;
    };
    const act acts[] = {
        {"chmod 600, chmod 644",
         [](const std::string& path) {
             ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
             ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
         },
         false},
        {"a tag",
         [](const std::string& path) { ASSERT_EQ(::setxattr(path.c_str(), "user.tag", "x", 1, 0), 0); },
         false},
        {"touch -a", touch_access, false},
        {"16 bytes in place, touch -r", edit_keeping_times, true},
    };
    std::vector<Json::Value> files;
    for (std::size_t i = 0; i < std::size(acts); ++i)
        files.push_back(seeded_file("h" + std::to_string(i) + ".bin", mid_size));
    seed_adding(files);
    client_home home;
    temp_dir chosen;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    for (std::size_t i = 0; i < std::size(acts); ++i) {
        SCOPED_TRACE(acts[i].what);
        const std::string name = "h" + std::to_string(i) + ".bin", id = item_named(root_id(), name);
        const std::string row = "downloadingList/" + id, part = chosen.path + "/" + name;
        ASSERT_TRUE(download_into(ui, main, {id}, chosen.path));
        ASSERT_TRUE(pause_running(ui, main, row, part));
        ASSERT_TRUE(eventually(
            [&] { return fs::exists(part + ".aria2") && stored_state(home, id) == state_on_disk(part); }));
        hold_download_of(name);
        ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"));
        ASSERT_TRUE(one_download_held());
        acts[i].make(part);
        const std::string put = read_file(part);
        svc->service.control("DELETE", "/__control/faults", "");
        if (acts[i].kept) {
            EXPECT_TRUE(ui.wait(main, row + "/fileSchedule", "text", changed_file_text))
                << ui.text(main, row + "/fileSchedule");
            EXPECT_TRUE(read_file(part) == put) << "the engine wrote into the user's bytes";
        } else {
            EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + id, "exists", true))
                << ui.text(main, row + "/fileSchedule");
            EXPECT_TRUE(read_file(part) == content(id)) << "not the service's bytes";
        }
    }
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

const std::string foreign_control_text = "<f 1><c #FF0000>下载失败，本地已有同名.aria2文件</c></f>";

// The engine takes the control data beside a download's file for what it
// wrote, and is handed only what the client left there with the row's file:
// a paused row whose file the user deleted (its control data left) starts the
// file anew, and control data copied in before a row's first start (another
// download's, of the same size) keeps the row from starting and stays as it is.
TEST_F(client_transfers, a_download_goes_on_only_from_control_data_the_client_left_beside_its_file) {
    // Twice the size: the first's pause lands long before its end, however slow the client.
    seed_adding({seeded_file("c1.bin", 2 * mid_size), seeded_file("c2.bin", 2 * mid_size)});
    client_home home;
    temp_dir chosen;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string c1 = item_named(root_id(), "c1.bin"), c2 = item_named(root_id(), "c2.bin");
    const std::string row1 = "downloadingList/" + c1, part1 = chosen.path + "/c1.bin";
    const std::string row2 = "downloadingList/" + c2, part2 = chosen.path + "/c2.bin";
    ASSERT_TRUE(download_into(ui, main, {c1}, chosen.path));
    // Paused with an eighth of its bytes or more, which its control data claims.
    ASSERT_TRUE(eventually([&] { return fs::exists(part1) && fs::file_size(part1) >= mid_size / 4; }));
    ASSERT_TRUE(pause_running(ui, main, row1, part1));
    ASSERT_TRUE(eventually(
        [&] { return fs::exists(part1 + ".aria2") && stored_state(home, c1) == state_on_disk(part1); }));

    const std::string planted = read_file(part1 + ".aria2");
    write_file(part2 + ".aria2", planted);
    ASSERT_TRUE(download_into(ui, main, {c2}, chosen.path));
    EXPECT_TRUE(ui.wait(main, row2 + "/fileSchedule", "text", foreign_control_text))
        << ui.text(main, row2 + "/fileSchedule");
    EXPECT_EQ(rows_named(ui, main, "downloadFinishList", c2), 0);

    fs::remove(part1);
    ASSERT_TRUE(ui.click(main, row1 + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + c1, "exists", true))
        << ui.text(main, row1 + "/fileSchedule");
    EXPECT_TRUE(read_file(part1) == content(c1)) << "not the service's bytes";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_TRUE(read_file(part2 + ".aria2") == planted) << "the planted control data changed";
}

// Deleting a row deletes the file made for it and the control data the
// engine left beside it, never control data put there since (the user's,
// another user's, another download's file).
TEST_F(client_transfers, a_deleted_row_leaves_control_data_it_never_left) {
    seed_adding({seeded_file("c3.bin", mid_size)});
    client_home home;
    temp_dir chosen;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string c3 = item_named(root_id(), "c3.bin");
    const std::string row = "downloadingList/" + c3, part = chosen.path + "/c3.bin";
    ASSERT_TRUE(download_into(ui, main, {c3}, chosen.path));
    ASSERT_TRUE(pause_running(ui, main, row, part));
    ASSERT_TRUE(eventually(
        [&] { return fs::exists(part + ".aria2") && stored_state(home, c3) == state_on_disk(part); }));
    // The same bytes as another file put in its place.
    const std::string planted = read_file(part + ".aria2");
    write_file(part + ".aria2.copy", planted);
    fs::rename(part + ".aria2.copy", part + ".aria2");
    ASSERT_TRUE(ui.click_async(main, row + "/btnDeleteTask"));
    ASSERT_TRUE(ui.wait(main, row, "exists", false));
    EXPECT_TRUE(eventually([&] { return !fs::exists(part); })) << "the row's own file stayed";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_TRUE(fs::exists(part + ".aria2") && read_file(part + ".aria2") == planted)
        << "control data the row never left was deleted";
}

// The engine's control data of a download of total bytes, its pieces of
// 16 KiB nearly all done (seven of each eight), in bytes below 0x80 only, so
// that it can be a text file of the service's.
std::string claiming_control_data(uint64_t total) {
    std::string out("\0\1", 2);
    const auto number = [&](uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    const uint64_t pieces = (total + 16383) / 16384;
    number(0, 4);      // extension
    number(0, 4);      // no info hash
    number(16384, 4);  // piece length
    number(total, 8);
    number(0, 8);  // uploaded
    number((pieces + 7) / 8, 4);
    for (uint64_t i = 0; i < pieces; i += 8) out += static_cast<char>(pieces - i >= 8 ? 0x7f : 0x40);
    number(0, 4);  // no piece in flight
    return out;
}

// A cloud folder holding a file and a file named as that file's control
// data: the latter's file is never taken for the former's control data. Down
// first, it stays as it is, and the file beside it is refused; with the file
// beside it handed to the engine first, no file is made where the engine
// keeps that file's control data until the engine is done with it.
TEST_F(client_transfers, a_cloud_file_named_as_another_files_control_data_is_never_taken_for_it) {
    // Every byte of the size below 0x80, as the control data's must be.
    constexpr int64_t size = 0x1e7f7f;
    const std::string control = claiming_control_data(size);
    std::vector<Json::Value> folders;
    for (const char* name : {"MP1", "MP2"}) {
        Json::Value pair;
        pair["name"] = name;
        pair["folder"] = true;
        pair["children"].append(seeded_file("m.bin", size));
        Json::Value named;
        named["name"] = "m.bin.aria2";
        named["text"] = control;
        pair["children"].append(named);
        folders.push_back(pair);
    }
    seed_adding(folders);
    // Quick enough for a file of this size to finish within the test.
    Json::Value privilege = demo_seed(999)["users"][0]["privilege"];
    privilege["maxDownloadSpeed"] = 10240;
    svc->change_demo({{"privilege", privilege}});
    client_home home;
    temp_dir first, second;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string root = root_id();
    const auto open_folder = [&](const std::string& folder, bool from_root) {
        ASSERT_TRUE(ui.click(main, "optionMyDisk"));
        if (!from_root) {
            ASSERT_TRUE(ui.click(main, "btnPathItem_" + root));
        }
        ASSERT_TRUE(ui.wait(main, "fileList/" + folder, "exists", true));
        ASSERT_TRUE(ui.click(main, "fileList/" + folder + "/btnFileName"));
    };
    const auto schedule = [&](const std::string& id) {
        return ui.text(main, "downloadingList/" + id + "/fileSchedule");
    };

    // The file named as control data down first.
    const std::string mp1 = item_named(root, "MP1");
    const std::string m1 = item_named(mp1, "m.bin"), named1 = item_named(mp1, "m.bin.aria2");
    ASSERT_TRUE(content(named1) == control) << "the service changed the bytes";
    open_folder(mp1, true);
    ASSERT_TRUE(download_into(ui, main, {named1}, first.path));
    ASSERT_TRUE(ui.wait(main, "downloadFinishList/" + named1, "exists", true)) << schedule(named1);
    ASSERT_TRUE(download_into(ui, main, {m1}, first.path));
    EXPECT_TRUE(ui.wait(main, "downloadingList/" + m1 + "/fileSchedule", "text", foreign_control_text))
        << schedule(m1);
    EXPECT_EQ(rows_named(ui, main, "downloadFinishList", m1), 0);
    EXPECT_TRUE(read_file(first.path + "/m.bin.aria2") == control) << "the other row's file was taken";

    // The file beside it handed to the engine first, its fetch waiting at
    // the service.
    const std::string mp2 = item_named(root, "MP2");
    const std::string m2 = item_named(mp2, "m.bin"), named2 = item_named(mp2, "m.bin.aria2");
    open_folder(mp2, false);
    hold_download_of("m.bin");
    ASSERT_TRUE(download_into(ui, main, {m2}, second.path));
    ASSERT_TRUE(one_download_held());
    ASSERT_TRUE(download_into(ui, main, {named2}, second.path));
    EXPECT_TRUE(ui.wait(main, "downloadingList/" + named2 + "/fileSchedule", "text", foreign_file_text))
        << schedule(named2);
    svc->service.control("DELETE", "/__control/faults", "");
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + m2, "exists", true)) << schedule(m2);
    EXPECT_TRUE(read_file(second.path + "/m.bin") == content(m2)) << "not the service's bytes";
    // Once the engine is done, the row is started again and downloads.
    ASSERT_TRUE(ui.click(main, "downloadingList/" + named2 + "/btnControlDownloadTask"));
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + named2, "exists", true)) << schedule(named2);
    EXPECT_TRUE(read_file(second.path + "/m.bin.aria2") == control);
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
    EXPECT_TRUE(read_file(first.path + "/m.bin.aria2") == control);
    EXPECT_TRUE(read_file(second.path + "/m.bin.aria2") == control);
}

// Killed in the first tenths of a download, the client leaves the file the
// engine made its full length with no byte written and no control data but
// the save of it the engine began: nothing in it is anyone's. After the
// restart the row downloads it again to the service's bytes, or, deleted,
// takes what the engine made for it.
TEST_F(client_transfers, a_file_the_engine_only_made_its_full_length_before_a_kill_downloads_again) {
    // Made its full length by the engine at once.
    constexpr int64_t size = 6 * 1024 * 1024;
    seed_adding({seeded_file("z1.bin", size), seeded_file("z2.bin", size)});
    Json::Value privilege = demo_seed(999)["users"][0]["privilege"];
    privilege["maxDownloadSpeed"] = 10240;
    svc->change_demo({{"privilege", privilege}});
    const std::pair<const char*, bool> ends[] = {{"z1.bin", true}, {"z2.bin", false}};
    for (const auto& [name, deleted] : ends) {
        SCOPED_TRACE(deleted ? "deleted" : "started again");
        client_home home;
        temp_dir chosen, switches;
        const std::string id = item_named(root_id(), name), row = "downloadingList/" + id;
        const std::string part = chosen.path + "/" + name, switch_file = switches.path + "/switch";
        {
            // The engine's writes into the download folder wait: it makes the
            // file its length, and writes no byte and no control data but the
            // save it begins.
            auto environment = shim_environment(home, switch_file);
            environment["VELTRA_SHIM_FOLDER"] = fs::canonical(chosen.path).string() + "/";
            write_file(switch_file, "sizing");
            client_process client(home, svc->settings_file, environment);
            auto& ui = client.ui();
            const int main = sign_in(ui);
            ASSERT_NE(main, 0);
            ASSERT_TRUE(download_into(ui, main, {id}, chosen.path));
            ASSERT_TRUE(eventually([&] { return fs::exists(part) && fs::file_size(part) == size; }));
            ::kill(client.id(), SIGKILL);
            client.wait_exit();
        }
        fs::remove(switch_file);
        ASSERT_FALSE(fs::exists(part + ".aria2"));
        ASSERT_TRUE(read_file(part) == std::string(size, '\0')) << "the engine wrote before the kill";
        if (deleted) {
            // The row starts again with the client: its address waits at the
            // service, so that it is deleted before the engine has it.
            Json::Value hold;
            hold["path"] = "/fs/download/file/url";
            hold["hold"] = true;
            ASSERT_TRUE(svc->control("/__control/faults", hold)["ok"].asBool());
        }
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = transfers_after_restart(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(eventually([&] {
            return ui.control(main, row).isMember("name") ||
                   ui.control(main, "downloadFinishList/" + id).isMember("name");
        }));
        if (deleted) {
            ASSERT_TRUE(ui.click(main, row + "/btnDeleteTask"));
            ASSERT_TRUE(ui.wait(main, row, "exists", false));
            EXPECT_TRUE(eventually([&] { return !fs::exists(part) && !fs::exists(part + ".aria2__temp"); }))
                << "what the engine made for the deleted row stayed";
            svc->service.control("DELETE", "/__control/faults", "");
        } else {
            if (const std::string shown = status(ui, main, row); shown == "pause" || shown == "error") {
                ASSERT_TRUE(ui.click(main, row + "/btnControlDownloadTask"))
                    << ui.text(main, row + "/fileSchedule");
            }
            EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + id, "exists", true))
                << ui.text(main, row + "/fileSchedule");
            EXPECT_TRUE(read_file(part) == content(id)) << "not the service's bytes";
            EXPECT_FALSE(fs::exists(part + ".aria2__temp"));
        }
        ui.close(main, 2);
        EXPECT_EQ(client.wait_exit(), 0);
    }
}
