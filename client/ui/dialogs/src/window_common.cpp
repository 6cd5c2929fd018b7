#include "dialogs/window_common.h"

#include "dialogs/message_box_window.h"
#include "runtime/download_folder.h"

#include "platform/folders.h"
#include "runtime/file_helpers.h"
#include "uikit/app.h"
#include "uikit/image.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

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

bool refuse_download_folder(uikit::window* owner, const std::string& folder) {
    const char* text = nullptr;
    switch (check_download_folder(folder, folder)) {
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
