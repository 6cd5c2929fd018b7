#include "unsetup_wnd.h"

#include "platform/folders.h"
#include "platform/registry.h"
#include "setup/setup_common.h"
#include "uikit/app.h"
#include "uikit/progress.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

namespace {

std::mutex g_install_dir_mutex;
std::string g_InstallDir;
std::vector<std::string> g_KeptFiles;
std::string g_FailureText;

void set_failure_text(std::string text) {
    std::lock_guard guard(g_install_dir_mutex);
    g_FailureText = std::move(text);
}

void set_kept_files(std::vector<std::string> kept) {
    std::lock_guard guard(g_install_dir_mutex);
    g_KeptFiles = std::move(kept);
}

void set_install_dir(std::string dir) {
    std::lock_guard guard(g_install_dir_mutex);
    g_InstallDir = std::move(dir);
}

// The worker's progress lines go to the log file, never to the terminal.
void console(const std::string& label, const std::string& value) {
    SetupLog(label, value);
}

bool exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

const char* const kClientPrograms[] = {"Veltra_Cloud", "Veltra_Cloud_Updater", "fetch_agent"};

// The install this uninstaller belongs to is the folder it lies in, when that
// carries the product's marker and manifest. True when that install is
// another's to remove (root's, installed for every user): this user can
// change nothing of it.
bool own_install_needs_rights() {
    if (::geteuid() == 0) return false;
    const std::string self = platform::program_path();
    const auto slash = self.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    const std::string own = self.substr(0, slash);
    if (!IsRemovableProductFolder(own) || !ReadInstallManifest(own)) return false;
    struct stat st {};
    if (::stat(own.c_str(), &st) != 0) return false;
    return st.st_uid != ::geteuid() || ::access(own.c_str(), W_OK | X_OK) != 0;
}

}  // namespace

std::string InstallDir() {
    std::lock_guard guard(g_install_dir_mutex);
    return g_InstallDir;
}

std::vector<std::string> KeptFiles() {
    std::lock_guard guard(g_install_dir_mutex);
    return g_KeptFiles;
}

std::string FailureText() {
    std::lock_guard guard(g_install_dir_mutex);
    return g_FailureText;
}

std::string KeptFilesText(const std::string& folder, const std::vector<std::string>& kept) {
    if (kept.empty()) return {};
    // The page has room for a few names; the log lists them all.
    constexpr std::size_t shown = 6;
    std::string names;
    for (std::size_t i = 0; i < kept.size() && i < shown; ++i) names += (i ? "、" : "") + kept[i];
    if (kept.size() > shown) names += " 等" + std::to_string(kept.size()) + "项";
    return "以下不属于Orlo云盘的文件已保留在" + folder + "中：" + names;
}

CUninstallWorker::CUninstallWorker() {
    set_install_dir({});
    set_kept_files({});
    set_failure_text({});
}

bool CUninstallWorker::CheckInstalled(std::vector<std::string>& programs) {
    const auto hive = install_record_hive();
    if (!platform::registry_key_exists(hive, kInstallRecordKey)) return false;
    std::string value = platform::registry_read_value(hive, kInstallRecordKey, "imagepath").value_or("");
    if (value.size() > 259) value.resize(259);
    console("bInstalled", value);
    const auto slash = value.rfind('/');
    const std::string dir = slash == std::string::npos ? value : value.substr(0, slash);
    set_install_dir(dir);
    console("installdir:", dir);
    const std::string files = slash == std::string::npos ? value : value.substr(slash + 1);
    std::stringstream ss(files);
    std::string piece;
    while (std::getline(ss, piece, ':')) programs.push_back(dir + "/" + piece);
    programs.resize(2);
    console("File0:", programs[0]);
    console("File1:", programs[1]);
    return !value.empty() &&
           ((!programs[0].empty() && exists(programs[0])) || (!programs[1].empty() && exists(programs[1])));
}

void CUninstallWorker::KillClientProcesses() {
    const std::string dir = InstallDir();
    for (const char* name : kClientPrograms) {
        console("KillProcessByName", name);
        KillProcessByName(name, dir);
    }
}

bool CUninstallWorker::DeleteShortcuts() {
    bool ok = true;
    const std::string desktop = DesktopShortcutPath();
    if (!desktop.empty() && ForceDeleteFile(desktop) != 0 && errno != ENOENT) ok = false;
    const std::string menu = MenuFolderPath();
    if (!menu.empty() && exists(menu) && ForceDeleteDirectory(menu) != 0) ok = false;
    return ok;
}

bool CUninstallWorker::DeleteAppDataFolder() {
    const std::string data = platform::get_special_folder(platform::special_folder::app_data);
    if (data.empty()) return false;
    const std::string folder = data + "/Orlo";
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return ForceDeleteDirectory(folder) == 0;
}

bool CUninstallWorker::DeleteInstallRegistry() {
    const auto hive = install_record_hive();
    if (!platform::registry_key_exists(hive, kInstallRecordKey)) return false;
    // Only the install's place goes: the key and its "channel" stay, as the
    // client reads the channel from there.
    return platform::registry_delete_value(hive, kInstallRecordKey, "imagepath");
}

bool CUninstallWorker::DoUninstall() {
    // Before any record is read: whatever this user's own record names, the
    // install this program belongs to stays whole, and so does everything else.
    if (own_install_needs_rights()) {
        console("needs administrator rights: ", platform::program_folder());
        set_failure_text(kTextNeedsAdministrator);
        return false;
    }
    std::vector<std::string> programs;
    if (!CheckInstalled(programs)) {
        console("not Installed do...", "");
        return true;
    }
    const std::string dir = InstallDir();
    // A failed uninstall keeps the record, the shortcuts and the uninstaller
    // (no delayed removal), so that it can be run again.
    auto fail = [&](const std::string& why) {
        console(why, dir);
        set_install_dir({});
        return false;
    };
    // A record can be stale or forged: without our marker, or naming /, a home
    // or a system folder, nothing at all is touched.
    if (!IsRemovableProductFolder(dir)) return fail("not the product's folder: ");
    // Without a manifest this user or root wrote, nothing in the folder is
    // known to be ours, and nothing of it is ended or removed either.
    if (!ReadInstallManifest(dir)) return fail("no manifest of the install: ");
    KillClientProcesses();

    const std::string self = platform::program_path();
    const std::string own_name = self.substr(self.rfind('/') + 1);
    // Only what the install wrote (and the client's own dumps and data) goes; the
    // uninstaller itself, the marker and the manifest go with the delayed removal.
    std::vector<std::string> kept;
    const unsigned removed = RemoveInstalledFiles(dir, own_name, &kept);
    for (const auto& path : kept) console("kept, not the product's: ", dir + "/" + path);
    set_kept_files(std::move(kept));
    if (removed != 0) return fail("not all of the product's files went: ");
    // The client the record names must be gone, or nothing the record names was removed.
    struct stat st {};
    if (::lstat(programs[0].c_str(), &st) == 0) return fail("the client stays: ");
    if (!DeleteShortcuts()) return fail("the shortcuts stay: ");
    DeleteAppDataFolder();  // a user who never started the client has none
    if (!DeleteInstallRegistry()) return fail("the record stays: ");
    return true;
}

int UninstallThreadProc(CUnSetupWnd* wnd) {
    CUninstallWorker worker;
    const bool ok = worker.DoUninstall();
    if (wnd->is_window()) {
        uikit::message m;
        m.kind = uikit::message_kind::user;
        m.wparam = ok ? kUninstallDone : kUninstallFailed;
        m.lparam = WM_UNINSTALL_STATE;
        wnd->post_message(m);
    }
    return 0;
}

CUnSetupWnd::~CUnSetupWnd() {
    // A window closed without an uninstall starts no removal.
    if (join_worker() && delete_self_on_close) DeleteSelf(10);
}

void CUnSetupWnd::init_window() {
    BindControls();
}

void CUnSetupWnd::BindControls() {
    close_btn_ = find_control("SysCloseBtn", 0);
    yes_ = find_control("BtnYES", 0);
    no_ = find_control("BtnNO", 0);
    page2_ = find_control("Page2", 0);
    page3_ = find_control("Page3", 0);
    page4_ = find_control("Page4", 0);
    progress_ = find<uikit::progress>("ProgressBar", 0);
    if (progress_) progress_->set_range(progress_->min_value(), 100);
}

void CUnSetupWnd::notify(uikit::notification& n) {
    if (n.type != "click" || !n.sender) return;
    const std::string name = n.sender->name();
    if (name == "SysCloseBtn" || name == "BtnNO" || name == "BtnOk1") {
        close(1);
        return;
    }
    if (name == "BtnYES" && state_ == kUninstallAsking) {
        if (page2_) page2_->set_visible(true);
        if (close_btn_) close_btn_->set_visible(false);
        state_ = kUninstallRunning;
        set_timer(IDT_PROGRESS, 100);
        start_worker([this] { UninstallThreadProc(this); });
    }
}

bool CUnSetupWnd::handle_custom_message(uikit::message& m) {
    if (m.kind == uikit::message_kind::user && m.lparam == WM_UNINSTALL_STATE) {
        state_ = static_cast<int>(m.wparam);
        return false;
    }
    if (m.kind != uikit::message_kind::timer || m.wparam != IDT_PROGRESS) return false;
    counter_ += 5;
    if (state_ == kUninstallDone) {
        if (progress_) progress_->set_value(100);
        kill_timer(IDT_PROGRESS);
        const std::string kept_text = KeptFilesText(InstallDir(), KeptFiles());
        if (auto* kept = find_control("TextFolderKept", 0); kept && !kept_text.empty()) {
            kept->set_text(kept_text);
            kept->set_visible(true);
        }
        if (page3_) page3_->set_visible(true);
        if (close_btn_) close_btn_->set_visible(true);
    } else if (state_ == kUninstallFailed) {
        kill_timer(IDT_PROGRESS);
        if (auto* why = find_control("TextUninstallFailed", 0); why && !FailureText().empty())
            why->set_text(FailureText());
        if (page4_) page4_->set_visible(true);
        if (close_btn_) close_btn_->set_visible(true);
        if (counter_ >= 100) counter_ -= 5;
        if (progress_) progress_->set_value(counter_);
    } else {
        if (counter_ >= 100) counter_ -= 5;
        if (progress_) progress_->set_value(counter_);
    }
    return true;
}

void DeleteSelf(int delay) {
    console("DeleteSelf:", std::to_string(delay));
    const std::string dir = InstallDir();
    if (dir.empty() || !IsRemovableProductFolder(dir)) return;
    const std::string self = platform::program_path();
    const bool started =
        !self.empty() && SpawnDetached(self, {kDelayedRemovalSwitch, std::to_string(delay), dir});
    console("CreateProcessA:", started ? "1" : "0");
}

int RunDelayedRemoval(int delay, const std::string& folder) {
    if (delay < 0 || delay > 600) return 2;
    std::this_thread::sleep_for(std::chrono::seconds(delay));
    if (!IsRemovableProductFolder(folder)) return 1;
    return RemoveInstalledFiles(folder, {}, nullptr) == 0 ? 0 : 1;
}
