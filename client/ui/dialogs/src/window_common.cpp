#include "dialogs/window_common.h"

#include "dialogs/message_box_window.h"
#include "dialogs/toast_window.h"
#include "runtime/download_folder.h"

#include "platform/crash_stack.h"
#include "platform/folders.h"
#include "platform/users.h"
#include "runtime/file_helpers.h"
#include "uikit/app.h"
#include "uikit/image.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

void set_program_icon(uikit::window& window) {
    if (auto icon = window.load_image("RES/Common/app_icon.png")) window.set_icon(icon);
}

void center_window(uikit::window& window) {
    if (!window.is_window()) return;
    const uikit::size screen = uikit::screen_size();
    const uikit::size own = window.client_size();
    window.move_to((screen.width - own.width) / 2, (screen.height - own.height) / 2);
}

int run_modal_result(uikit::window& window) {
    const int result = window.run_modal();
    return result >= 0 ? result : window.result();
}

std::string choose_folder_from_desktop(uikit::window* owner, const std::string& title) {
    uikit::chooser_request request;
    request.kind = uikit::chooser_request::choose_folder;
    request.title = title;
    request.initial_folder = platform::get_special_folder(platform::special_folder::desktop);
    const uikit::chooser_result answer = uikit::run_file_chooser(owner, request);
    if (!answer.ok || answer.paths.size() != 1) return {};
    return answer.paths.front();
}

namespace {

// How long a folder's check waits for the user databases: a directory service
// that stalls answers in tens of seconds, or only at the C library's time-out.
constexpr std::chrono::milliseconds folder_check_limit{5000};

// The verdict on the folder as the download starts judge it; nothing where a
// group on its way could not be read within the limit. The groups read later
// are kept for the next check.
std::optional<download_folder_trust> judge_within_limit(const std::string& folder) {
    const auto until = std::chrono::steady_clock::now() + folder_check_limit;
    bool unread = false;
    user_facts users = system_user_facts();
    users.group_members = [&](gid_t gid) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        std::optional<std::vector<std::string>> members =
            platform::group_members_within(gid, std::max(left, std::chrono::milliseconds(0)));
        if (members) return *members;
        unread = true;
        return std::vector<std::string>{};
    };
    const download_folder_trust trust = check_download_folder(folder, folder, users);
    if (unread) return std::nullopt;
    return trust;
}

// The check on a thread of its own while the UI thread goes on, under a toast
// that keeps the owner from a second press meanwhile.
std::optional<download_folder_trust> judge_away_from_ui(uikit::window* owner, const std::string& folder) {
    toast_window checking;
    const bool shown = checking.create(owner, "CloudClientToastWnd", uikit::style_dialog);
    std::atomic<bool> done{false};
    std::optional<download_folder_trust> trust;
    std::thread judge = platform::start_thread([&] {
        trust = judge_within_limit(folder);
        done = true;
        // Posted: ends the toast's modal run, or wakes the loop below.
        if (shown)
            checking.close(1);
        else
            uikit::post([] {});
    });
    if (shown) {
        checking.show_text("正在检查文件夹，请稍等...");
        checking.center();
        checking.run_modal();
    }
    // An owner that closes ends the toast first: the check, bounded, is waited for here.
    uikit::run_until([&] { return done.load(); });
    judge.join();
    return trust;
}

}  // namespace

bool refuse_download_folder(uikit::window* owner, const std::string& folder) {
    const char* text = nullptr;
    const std::optional<download_folder_trust> trust = judge_away_from_ui(owner, folder);
    if (!trust) {
        message_box_window::show(
            message_box_window::show_error, 0, owner,
            "<f 2><c "
            "#333333>用户组信息读取超时，无法确认该文件夹是否安全，请稍后重试或选择其他文件夹！</c></f>");
        return true;
    }
    switch (*trust) {
        case download_folder_trust::trusted:
            return false;
        case download_folder_trust::foreign_owner:
            text = "<f 2><c #333333>该文件夹或它的上级文件夹属于其他用户，请选择其他文件夹！</c></f>";
            break;
        case download_folder_trust::others_can_write:
            text = "<f 2><c #333333>该文件夹或它的上级文件夹可以被其他用户修改，请选择其他文件夹！</c></f>";
            break;
    }
    message_box_window::show(message_box_window::show_error, 0, owner, text);
    return true;
}

void ofn_folder_hook(uikit::chooser_request& request) {
    request.accept_folder = true;
}

std::string landscape_thumbnail(const std::string& user_id, const std::string& res_id,
                                const std::string& res_ext) {
    if (user_id.empty() || !is_safe_path_name(res_id + "." + res_ext)) return {};
    errno = 0;
    char* end = nullptr;
    const long id = std::strtol(user_id.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || id < INT32_MIN || id > INT32_MAX) return {};
    const std::string cache = thumbnail_cache_folder(static_cast<int32_t>(id));
    if (cache.empty()) return {};
    const std::string path = cache + "/" + res_id + "." + res_ext;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const auto picture = uikit::image::decode(bytes);
    if (!picture || picture->width() <= 0 || picture->height() <= 0 || picture->width() < picture->height())
        return {};
    return path;
}

std::string thumbnail_image(const std::string& path) {
    return "file='" + path + "' dest='8,4,68,64'";
}
