/*
 * The installer's main window. Page 1 takes the folder and the agreement tick; StartInstall checks
 * the path, opens the folder, asks before mixing with other files, ends and removes an earlier
 * install, writes the install record, switches to page 2 and starts FileInstallThread on a worker.
 * The worker writes the marker and manifest and extracts the product archive through install_dir_,
 * reporting only through install_state_. A 100 ms timer moves the progress bar and, once the bar
 * is full, reads install_state_ to finish with success (shortcuts, client launch) or with the
 * failure page. Questions run later through posted calls guarded by alive_.
 */
#include "setup_wnd.h"

#include "folder_pick_wnd.h"
#include "platform/folders.h"
#include "platform/mem_zip.h"
#include "platform/process.h"
#include "setup/setup_common.h"
#include "uikit/app.h"
#include "uikit/button.h"
#include "uikit/progress.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The record key is this prefix followed by product_key_, as FindOldInstall and SetInstallReg
// build it.
const char* const kRecordKeyPrefix = "SOFTWARE\\";
// This process name is ended in the old install folder together with the recorded programs.
const char* const kFetchAgent = "fetch_agent";

// What the failure page says.
const char* const kTextNeedRights = "安装失败:请尝试以管理员权限运行";
const char* const kTextFolderIsLink = "安装失败:所选文件夹是一个链接，请选择一个真实的文件夹";
const char* const kTextFolderOfOtherUser =
    "安装失败:所选文件夹或它的上级文件夹属于其他用户，请选择其他文件夹";
const char* const kTextFolderOthersCanWrite =
    "安装失败:其他用户可以修改所选文件夹或它的上级文件夹，请选择其他文件夹";

bool exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Compares device and inode, so two spellings of one folder match; it is false when either path
// cannot be stat'ed.
bool same_folder(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string file_name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// The web host of the service, from the settings the product carries (or the
// file VELTRA_SETTINGS names).
std::string web_host() {
    std::string text;
    // A set variable wins over the archive; a file that cannot be read gives empty text and so no
    // host.
    if (const char* env = std::getenv("VELTRA_SETTINGS"); env && *env) {
        std::ifstream in(env, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    } else if (auto archive = product_archive(nullptr)) {
        text = platform::read_mem_zip_entry(archive->data(), archive->size(), "settings.json", 1 << 20)
                   .value_or(std::string());
    }
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    // Bad JSON, a root that is not an object or a web_host that is not a string all give an empty
    // host, which agreement_address treats as no address.
    if (!text.empty() && Json::parseFromStream(builder, in, &root, &errors) && root.isObject() &&
        root["web_host"].isString())
        return root["web_host"].asString();
    return {};
}

}  // namespace

CSetupWnd::CSetupWnd() = default;

CSetupWnd::~CSetupWnd() {
    // The worker writes into this window, so it is joined before the window goes away.
    join_worker();
}

void CSetupWnd::init_window() {
    BindControls();
    InitData();
}

void CSetupWnd::BindControls() {
    close_btn_ = find_control("SysCloseBtn", 0);
    product_label_ = find_control("productname", 0);
    page1_ = find_control("Page1", 0);
    setup_btn_ = find<uikit::button>("BtnOnekeySetup", 0);
    allow_box_ = find<uikit::check_box>("CkAllowPro", 0);
    agreement_btn_ = find_control("BtnUserPro", 0);
    path_edit_ = find_control("EditFilePath", 0);
    browse_btn_ = find_control("BtnBrowser", 0);
    page2_ = find_control("Page2", 0);
    progress_ = find<uikit::progress>("ProgressBar", 0);

    // Unselected shows the tick: the agreement counts as accepted at start.
    if (allow_box_) allow_box_->set_selected(false, false);
    // The path box is not editable; the folder changes only through the browse dialog.
    if (path_edit_) path_edit_->set_enabled(false);
    // Without a bar, or with a maximum of 0, 100 is used; the timer adds 100 per tick, so then one
    // tick fills the bar.
    progress_max_ = progress_ ? progress_->max_value() : 0;
    if (progress_max_ == 0) progress_max_ = 100;
    // product_key_ names the install record key and the last folder of the default path.
    if (product_label_) product_key_ = product_label_->text();
    programs_.clear();
    if (auto* list = find_control("executefile", 0)) {
        std::stringstream ss(list->text());
        std::string piece;
        // The layout's "executefile" text is split at ':' and empty pieces are dropped:
        // "client:tool:uninst" gives three programs. The first is the client and the last the
        // uninstaller in CreateShortcuts; StartInstall needs at least two.
        while (std::getline(ss, piece, ':'))
            if (!piece.empty()) programs_.push_back(piece);
    }
}

void CSetupWnd::InitData() {
    // A user installs into a folder of their own; only root installs under /opt
    // for everyone.
    if (::geteuid() != 0 && path_edit_) {
        // For root the path from the layout stays as it is.
        const std::string data = platform::get_special_folder(platform::special_folder::app_data);
        if (!data.empty())
            path_edit_->set_text(data + "/" + (product_key_.empty() ? "Veltra_Cloud" : product_key_));
    }
}

void CSetupWnd::notify(uikit::notification& n) {
    if (n.type != "click" || !n.sender) return;
    const std::string name = n.sender->name();
    // The two questions run modally once the click is done, so that whoever
    // clicked (a pointer or the automation socket) gets its answer first.
    auto later = [this](void (CSetupWnd::*step)()) {
        // The weak copy of alive_ lets a call posted before the window is destroyed find it gone
        // and do nothing.
        std::weak_ptr<bool> alive = alive_;
        uikit::post([this, alive, step] {
            if (alive.lock()) (this->*step)();
        });
    };
    if (name == "SysCloseBtn") {
        later(&CSetupWnd::confirm_close_now);
        return;
    }
    // Any answer from InstallQuestion, even an empty string, defers the start; StartInstall then
    // asks again itself, so the check here only chooses between now and later.
    if (name == "BtnOnekeySetup") {
        // A question first runs once the click is done, as the other questions do.
        if (path_edit_ && InstallQuestion(path_edit_->text()))
            later(&CSetupWnd::start_install_now);
        else
            StartInstall();
    } else if (name == "CkAllowPro")
        UpdateSetupButton();
    else if (name == "BtnUserPro")
        OpenAgreement();
    else if (name == "BtnBrowser")
        later(&CSetupWnd::browse_now);
}

// Always returns true.
bool CSetupWnd::UpdateSetupButton() {
    // The click arrives before the box toggles: after it, the button is enabled
    // exactly while the box shows its tick (not selected).
    if (setup_btn_ && allow_box_) setup_btn_->set_enabled(allow_box_->selected());
    return true;
}

std::string CSetupWnd::agreement_address() {
    std::string host = web_host();
    if (host.empty()) return {};
    if (host.rfind("https://", 0) != 0 && host.rfind("http://", 0) != 0) host = "https://" + host;
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host + "/agreement";
}

bool CSetupWnd::OpenAgreement() {
    const std::string address = agreement_address();
    if (address.empty()) {
        DbgPrintW("CSetupWnd::OpenAgreement no web host in the settings.\n");
        return true;
    }
    // When the desktop opener fails, x-www-browser from PATH is tried quietly; if it is not found
    // nothing opens.
    if (!platform::open_with_desktop(address)) {
        const std::string browser = platform::find_in_path("x-www-browser");
        platform::spawn_options quiet;
        quiet.quiet = true;
        if (!browser.empty()) platform::spawn_process(browser, {address}, quiet);
    }
    return true;
}

bool CSetupWnd::BrowseInstallFolder() {
    std::string start = path_edit_ ? path_edit_->text() : std::string();
    // The dialog starts at the parent of the current path, whose last part is the product folder
    // name.
    if (auto parent = GetParentPathW(start)) start = *parent;
    auto chosen = ChooseFolder(this, "请选择保存位置", start);
    if (!chosen || !path_edit_) return true;
    std::string folder = *chosen;
    // A chosen "/" stays "/" so the result is not "//"; "/home/u" with product key "App" gives
    // "/home/u/App".
    if (folder != "/") folder += "/";
    path_edit_->set_text(folder + (product_key_.empty() ? "Veltra_Cloud" : product_key_));
    return true;
}

bool CSetupWnd::FindOldInstall(std::vector<std::string>& old_programs) {
    const std::string key = kRecordKeyPrefix + product_key_;
    if (!platform::registry_key_exists(install_record_hive(), key)) return false;
    // The value has the form StartInstall writes, "<folder>/<client>:<uninstaller>":
    // "/opt/a/client:uninst" gives folder "/opt/a" and the programs "/opt/a/client" and
    // "/opt/a/uninst".
    std::string value = platform::registry_read_value(install_record_hive(), key, "imagepath").value_or("");
    if (value.size() > 259) value.resize(259);
    const auto slash = value.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : value.substr(0, slash);
    const std::string files = slash == std::string::npos ? value : value.substr(slash + 1);
    std::stringstream ss(files);
    std::string piece;
    while (std::getline(ss, piece, ':')) old_programs.push_back(folder + "/" + piece);
    // resize(2) pads with empty strings or drops extra names, so both indexes below exist; the
    // result is true only if one of the two files still exists.
    old_programs.resize(2);
    return !value.empty() && ((!old_programs[0].empty() && exists(old_programs[0])) ||
                              (!old_programs[1].empty() && exists(old_programs[1])));
}

std::optional<std::vector<std::string>> CSetupWnd::EarlierManifest(const std::string& folder) {
    std::vector<std::string> old_programs;
    if (!FindOldInstall(old_programs)) return std::nullopt;
    // The earlier folder is taken from the first recorded program.
    const std::string old_folder = old_programs[0].substr(0, old_programs[0].rfind('/'));
    if (!same_folder(old_folder, folder)) return std::nullopt;
    return ReadInstallManifest(folder);
}

std::optional<std::string> CSetupWnd::InstallQuestion(const std::string& folder) {
    const auto manifest = EarlierManifest(folder);
    // No foreign entries means no question; manifest is empty unless an earlier install recorded
    // this same folder, and only then are its listed files excluded below.
    if (ForeignEntries(folder, manifest).empty()) return std::nullopt;
    std::vector<std::string> replaced;
    const auto archive = product_archive(nullptr);
    const auto paths = archive ? MemZipEntryPaths(archive->data(), archive->size()) : std::nullopt;
    for (const auto& path : paths.value_or(std::vector<std::string>())) {
        // Entries ending in '/' are folders and are never counted as replaced files.
        if (path.back() == '/') continue;
        if (manifest && std::find(manifest->begin(), manifest->end(), path) != manifest->end()) continue;
        // lstat counts a link bearing a product file's name as replaced, without following it.
        struct stat st {};
        if (::lstat((folder + "/" + path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            replaced.push_back(path);
    }
    // An empty string still means a question, only without names to list.
    if (replaced.empty()) return std::string();
    std::string names = replaced[0];
    if (replaced.size() > 1) names += "、" + replaced[1];
    // Three or more names read as "a、b 等3个文件" with the full count.
    if (replaced.size() > 2) names += " 等" + std::to_string(replaced.size()) + "个文件";
    return "所选文件夹中已有同名文件：" + names + "。安装会替换它们，其他文件会保留。仍要安装到这里吗？";
}

bool CSetupWnd::SetInstallReg(const std::string& image_path) {
    const std::string key = kRecordKeyPrefix + product_key_;
    if (!platform::registry_create_key(install_record_hive(), key)) {
        DbgPrintW("CSetupWnd::SetInstallReg RegCreateKeyEx failed, hr = %d.\n", errno);
        return false;
    }
    // Both values are part of the record; a failing write makes it incomplete.
    const bool image = platform::registry_write_value(install_record_hive(), key, "imagepath", image_path);
    // Both writes are attempted before the results are combined, so a failing first write does not
    // skip the second.
    const bool channel = platform::registry_write_value(install_record_hive(), key, "channel", "pc");
    return image && channel;
}

bool CSetupWnd::StartInstall() {
    if (installing_ || !path_edit_) return false;
    std::string path = path_edit_->text();
    // The path must have at least two characters, start with '/', and its first part must exist:
    // "/home/u/App" checks "/home"; without a second slash the whole path is checked.
    if (path.size() < 2) return false;
    // The first part of the path stands where the drive stood.
    if (path[0] != '/') return false;
    const auto second = path.find('/', 1);
    if (!exists(path.substr(0, second))) return false;
    // programs_[0] and programs_[1] are used below for the record.
    if (programs_.size() < 2) {
        DbgPrintW("CSetupWnd::StartInstall the layout names no programs.\n");
        return false;
    }

    // The chosen folder must take the install before anything of an earlier
    // one is ended or deleted and before the record names the new folder.
    if (!open_install_folder(path)) return false;

    // Files of something else in the folder stay where they are, and an
    // uninstall leaves them; the user still decides whether to mix them in,
    // and whether files of the same names as the product's are replaced.
    if (auto question = InstallQuestion(path);
        question && ShowMsgWnd("MWFolderAsk.xml", this, *question) != static_cast<unsigned>(kMsgYes)) {
        // Declining replaces the descriptor opened above with an empty one, as the finish paths
        // do, and nothing is changed.
        install_dir_ = setup_fd();
        return false;
    }

    std::vector<std::string> old_programs;
    if (FindOldInstall(old_programs)) {
        const std::string old_folder = old_programs[0].substr(0, old_programs[0].rfind('/'));
        // Processes are ended by file name, limited to the old folder.
        for (const auto& program : old_programs) KillProcessByName(file_name_of(program), old_folder);
        KillProcessByName(kFetchAgent, old_folder);
        // Installing again into the same folder keeps the folder (and its
        // marker): the new install writes through the descriptor opened on it.
        struct stat old_st {
        }, new_st{};
        const bool same = ::lstat(old_folder.c_str(), &old_st) == 0 &&
                          ::fstat(install_dir_.get(), &new_st) == 0 && old_st.st_dev == new_st.st_dev &&
                          old_st.st_ino == new_st.st_ino;
        // When the old folder is the one just opened, the marker file is kept so the folder stays
        // recognisable as the product's.
        const std::string keep = same ? kProductMarkerFile : std::string();
        // Only what an install put into a folder that carries our marker goes;
        // a record can be stale or forged, and the folder may hold the user's files.
        bool deleted = false;
        if (IsRemovableProductFolder(old_folder)) {
            deleted = RemoveInstalledFiles(old_folder, keep, nullptr) == 0;
            if (!deleted) {
                // One retry after 200 ms; if that also fails the install still goes on and the
                // failure is only logged.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                deleted = RemoveInstalledFiles(old_folder, keep, nullptr) == 0;
            }
        }
        if (!deleted) DbgPrintW("Uninstall old packet [%s] failed.\n", old_folder.c_str());
    }

    install_folder_ = path;
    // With "/home/u/App" and programs "client" and "uninst" the record becomes
    // "/home/u/App/client:uninst", the form FindOldInstall splits.
    if (install_folder_.back() != '/') install_folder_ += '/';
    const std::string image_path = install_folder_ + programs_[0] + ":" + programs_[1];
    // A failed record does not stop the install; finish_success reports it once the files are in
    // place.
    record_written_ = SetInstallReg(image_path);

    if (page1_) page1_->set_visible(false);
    if (page2_) page2_->set_visible(true);
    // installing_ is set before the worker starts so a second click is refused by the check at the
    // top.
    installing_ = true;
    start_worker([this] { FileInstallThread(this); });
    // From here the timer drives the rest: handle_custom_message finishes once the bar is full and
    // the worker has set its state.
    set_timer(IDT_PROGRESS, 100);
    return true;
}

bool CSetupWnd::open_install_folder(const std::string& path) {
    opened_install_folder opened = OpenInstallFolder(path);
    // On refusal the failure page is shown right here, and StartInstall returns false before
    // anything of an earlier install is touched.
    if (opened.refusal == install_folder_refusal::none) {
        install_dir_ = std::move(opened.dir);
        return true;
    }
    std::string folder = path;
    if (folder.back() != '/') folder += '/';
    // Refusals other than the three named ones keep the rights advice and log the system error
    // text as the reason.
    const char* text = kTextNeedRights;
    std::string reason;
    switch (opened.refusal) {
        case install_folder_refusal::link:
            text = kTextFolderIsLink;
            reason = "it is a link";
            break;
        case install_folder_refusal::foreign_owner:
            text = kTextFolderOfOtherUser;
            reason = "it belongs to another user";
            break;
        case install_folder_refusal::others_can_write:
            text = kTextFolderOthersCanWrite;
            reason = "other users can write it";
            break;
        default:
            reason = std::strerror(opened.error);
    }
    DbgPrintW("CSetupWnd::StartInstall the install folder cannot be used, hr = %d.\n", opened.error);
    SetupReport("Installing into [%s] failed at [%s]: %s.", folder.c_str(), opened.failed_at.c_str(),
                reason.c_str());
    if (page1_) page1_->set_visible(false);
    if (page2_) page2_->set_visible(true);
    finish_failure(text);
    return false;
}

// Runs on the worker and reports only through install_state_; the lambda in StartInstall ignores
// the returned value.
int FileInstallThread(CSetupWnd* wnd) {
    wnd->install_state_ = kInstalling;
    int error = 0;
    auto bytes = product_archive(&error);
    if (!bytes) {
        // The error code only chooses which log line is written.
        if (error == EBADMSG)
            DbgPrintW("FileInstallThread LockResource failed, hr = %d.\n", error);
        else
            DbgPrintW("FileInstallThread FindResource failed, hr = %d.\n", error);
        wnd->install_state_ = kInstallFailed;
        return 0;
    }
    if (bytes->empty()) {
        DbgPrintW("FileInstallThread SizeofResource failed, hr = %d.\n", 0);
        wnd->install_state_ = kInstallFailed;
        return 0;
    }
    // The marker and the manifest of what the archive writes first: a folder
    // that is only partly filled is still ours to clean, and only that.
    // Why it failed, for the log and for a terminal it was started from: the
    // page's advice alone does not say which file the system refused.
    auto report = [&](const zip_failure& failure) {
        SetupReport("Installing into [%s] failed at [%s]: %s.", wnd->install_folder_.c_str(),
                    failure.entry.empty() ? "the archive" : failure.entry.c_str(), failure.reason.c_str());
    };
    // All entry paths are listed before anything is written; an unreadable entry or a name leading
    // outside the folder refuses the whole archive.
    auto paths = MemZipEntryPaths(bytes->data(), bytes->size());
    if (!paths) {
        DbgPrintW("FileInstallThread ExtractMemZipToDir failed, hr = %d.\n", kZipEntryRefused);
        report({{}, "an entry cannot be read or its name leads outside the folder"});
        wnd->install_state_ = kInstallFailed;
        return 0;
    }
    // Everything goes through the folder's one descriptor, never its name again.
    const int dir = wnd->install_dir_.get();
    // Dump and Data are added to the manifest as whole trees only when the folder does not already
    // hold them, so existing entries of those names are not claimed.
    for (const char* made_by_client : {"Dump", "Data"}) {
        struct stat st {};
        if (::fstatat(dir, made_by_client, &st, AT_SYMLINK_NOFOLLOW) != 0)
            paths->push_back(std::string(made_by_client) + "/**");
    }
    // Root installs for every user: each one's client reads the folder, and
    // an uninstaller run by any of them reads the marker and the manifest, so
    // root's umask does not decide their modes.
    const bool for_every_user = ::geteuid() == 0;
    // For a non-root install this is always true; for root the file is set to 0644 without
    // following a link.
    auto readable = [&](const char* name) {
        return !for_every_user || ::fchmodat(dir, name, 0644, AT_SYMLINK_NOFOLLOW) == 0;
    };
    zip_failure failure;
    // Folder mode, marker and manifest are done in that order, and the first failure records its
    // file and errno text; nothing is extracted after a failure.
    if (for_every_user && ::fchmod(dir, 0755) != 0)
        failure = {wnd->install_folder_, std::strerror(errno)};
    else if (!WriteProductMarkerAt(dir) || !readable(kProductMarkerFile))
        failure = {kProductMarkerFile, std::strerror(errno)};
    else if (!WriteInstallManifestAt(dir, *paths) || !readable(kInstallManifestFile))
        failure = {kInstallManifestFile, std::strerror(errno)};
    if (!failure.reason.empty()) {
        DbgPrintW("FileInstallThread ExtractMemZipToDir failed, hr = %d.\n", kZipOpenFailed);
        report(failure);
        wnd->install_state_ = kInstallFailed;
        return 0;
    }
    // Extraction writes relative to the folder descriptor; for_every_user is passed on with it.
    const int result = ExtractMemZipToDirAt(bytes->data(), bytes->size(), dir, &failure, for_every_user);
    if (result != 0) {
        DbgPrintW("FileInstallThread ExtractMemZipToDir failed, hr = %d.\n", result);
        report(failure);
        wnd->install_state_ = kInstallFailed;
        return 0;
    }
    // The timer on the window's thread reads this state to finish.
    wnd->install_state_ = kInstallExtracted;
    return 1;
}

bool CSetupWnd::handle_custom_message(uikit::message& m) {
    if (m.kind == uikit::message_kind::move) DbgPrintW("WM_MOVE\n");
    // Only the progress timer is handled here; every other message, including a move, is left to
    // the default handling.
    if (m.kind != uikit::message_kind::timer || m.wparam != IDT_PROGRESS) return false;
    progress_counter_ += 100;
    // Counts below the maximum only move the bar; with a maximum of 1000 the bar shows 100 to 900
    // over nine ticks and the tenth tick starts checking the state.
    if (progress_counter_ < progress_max_) {
        if (progress_) progress_->set_value(progress_counter_);
    } else if (install_state_ == kInstallExtracted) {
        finish_success();
    } else if (install_state_ == kInstallFailed) {
        // Every worker failure shows the rights advice; the file and reason were already written
        // by SetupReport.
        finish_failure(kTextNeedRights);
    } else {
        // Stepping back keeps the counter just under the maximum, so the next tick checks the
        // state again.
        progress_counter_ -= 100;
    }
    return true;
}

void CSetupWnd::finish_success() {
    if (progress_) progress_->set_value(progress_max_);
    // The timer is stopped and the worker joined before the folder descriptor is released.
    kill_timer(IDT_PROGRESS);
    installing_ = false;
    progress_counter_ = 0;
    join_worker();
    install_dir_ = setup_fd();
    // Shortcuts are made even when the record failed, so both problems are tried before one is
    // reported.
    const bool shortcuts = CreateShortcuts(programs_);
    // The install is done only with its record and its shortcuts; otherwise the
    // user learns what is missing and the window stays.
    if (!record_written_ || !shortcuts) {
        finish_failure(!record_written_ ? "安装未完成:无法写入安装记录" : "安装未完成:无法创建快捷方式");
        return;
    }
    DbgPrintW("Installed into [%s].\n", install_folder_.c_str());
    // The window closes before the client starts; a failed start is only logged.
    close(8);
    const std::string client = install_folder_ + programs_[0];
    int error = 0;
    if (!StartAsDesktopUser(client, install_folder_, &error))
        DbgPrintW("Start[%s] failed, hr = %d.\n", client.c_str(), error);
}

void CSetupWnd::finish_failure(const std::string& text) {
    kill_timer(IDT_PROGRESS);
    installing_ = false;
    join_worker();
    install_dir_ = setup_fd();
    // The bar keeps the text but is hidden; the failure reason shows in the tip text instead.
    if (progress_) {
        progress_->set_value(progress_max_);
        progress_->set_text_color(0);
        progress_->set_text(text);
        // The page says it failed in its heading and the reason below it; a
        // full bar would claim the opposite.
        progress_->set_visible(false);
    }
    if (auto* icon = find_control("IconInstall", 0)) icon->set_bk_image("images/install_failed.png");
    if (auto* title = find_control("TextInstallTitle", 0)) title->set_text("安装失败");
    if (auto* tip = find_control("TextInstallTip", 0)) {
        tip->set_text(text);
        tip->set_text_color(0xFFFFFFFF);
    }
}

// programs[0] gets the desktop shortcut and the first menu entry; the last program gets the
// uninstall entry and any programs between get an entry named after themselves. With {"client",
// "tool", "uninst"} the menu gets kShortcutName.desktop, tool.desktop and
// kUninstallShortcutName.desktop.
bool CSetupWnd::CreateShortcuts(std::vector<std::string> programs) {
    if (programs.empty()) return false;
    bool ok = true;
    const std::string target = install_folder_ + programs[0];
    const std::string icon = install_folder_ + kEntryIcon;
    const desktop_entry_look client_look{icon, kClientComment, kEntryCategories};
    const std::string desktop = DesktopShortcutPath();
    // An existing desktop shortcut is removed before the new one is written.
    if (!desktop.empty()) ::unlink(desktop.c_str());
    if (!WriteDesktopShortcut(desktop, kShortcutName, target, install_folder_, client_look)) {
        DbgPrintW("CSetupWnd::CreateShortcuts desktop [%s] failed, hr = %d.\n", desktop.c_str(), errno);
        ok = false;
    }
    const std::string menu = MenuFolderPath();
    // Without the menu folder no menu entries are tried and the result is false; failures of
    // single entries only clear ok and the rest are still written.
    if (menu.empty() || !MakeUserFolder(menu)) {
        DbgPrintW("CSetupWnd::CreateShortcuts menu folder [%s] failed, hr = %d.\n", menu.c_str(), errno);
        return false;
    }
    auto save = [&](const std::string& file, const std::string& name, const std::string& program,
                    const desktop_entry_look& look) {
        if (!WriteDesktopShortcut(menu + "/" + file, name, install_folder_ + program, install_folder_,
                                  look)) {
            DbgPrintW("CSetupWnd::CreateShortcuts [%s] failed, hr = %d.\n", file.c_str(), errno);
            ok = false;
        }
    };
    save(std::string(kShortcutName) + ".desktop", kShortcutName, programs[0], client_look);
    for (std::size_t i = 1; i < programs.size(); ++i) {
        if (i + 1 == programs.size())
            save(std::string(kUninstallShortcutName) + ".desktop", kUninstallEntryName, programs[i],
                 {icon, kUninstallComment, kEntryCategories});
        else
            save(programs[i] + ".desktop", programs[i], programs[i], {icon, {}, kEntryCategories});
    }
    return ok;
}

void CSetupWnd::confirm_close_now() {
    ConfirmClose();
}

void CSetupWnd::start_install_now() {
    StartInstall();
}

void CSetupWnd::browse_now() {
    BrowseInstallFolder();
}

bool CSetupWnd::ConfirmClose() {
    // Any answer but Yes keeps the window open and the install going.
    if (ShowMsgWnd("MWCloseAsk.xml", this) != static_cast<unsigned>(kMsgYes)) return true;
    if (installing_) kill_timer(IDT_PROGRESS);
    // Joining waits for a running extraction to end before the window closes.
    join_worker();
    close(8);
    return true;
}
