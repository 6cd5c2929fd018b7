/*
 * Shows a preview of a remote picture. show_item records the item and shows a cached file, or asks
 * the core for an address. on_preview_response then has the downloader write a .part file beside
 * the cache file. on_download_file_response renames that file into place and shows it.
 * show_picture loads the file into the picture control and sizes the window through
 * preview_placement. The buttons, the wheel and dragging lead to zoom, actual size, fill, rotate
 * or pan; each computes under placement_lock and then calls apply. record is guarded by
 * record_lock, and the picture control is cached in an atomic pointer.
 */
#include "dialogs/preview_window.h"

#include "dialogs/window_common.h"
#include "messages/main_window.h"
#include "messages/mini_file_downloader.h"
#include "messages/orlo_core.h"
#include "messages/preview_window.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "uikit/desktop.h"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// The comparison is case-blind only for single bytes, through tolower.
bool same_text_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The item's size from an int, unsigned or real member, as decimal text.
std::string size_text(const Json::Value& value) {
    // Integers are tried first. Values above the int64 range take the unsigned branch, and reals
    // are cut toward zero, so 2500.7 gives "2500".
    if (value.isInt64()) return std::to_string(value.asInt64());
    if (value.isUInt64()) return std::to_string(value.asUInt64());
    if (value.isDouble()) return std::to_string(static_cast<std::int64_t>(value.asDouble()));
    return "0";
}

// A user id as the name of the user's folder; false when it is no number.
bool parse_user_id(const std::string& text, std::int32_t& id) {
    const char* end = text.data() + text.size();
    // The whole text must be a number in the int32 range: "12a" and "" fail, and "-5" passes.
    auto [last, error] = std::from_chars(text.data(), end, id);
    return error == std::errc() && last == end;
}

std::uint64_t parse_unsigned(const std::string& text) {
    std::uint64_t value = 0;
    // A failed parse leaves 0, and trailing text is ignored, so "12a" gives 12.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

uikit::rect work_area() {
    const uikit::screen_layout screen = uikit::screen_layout_now();
    return screen.work_area.empty() ? screen.screen : screen.work_area;
}

}  // namespace

preview_window::preview_window() : msg_routine_client(preview_window_msg::routing_name) {
    // The message routine starts once the window object exists; the destructor stops it.
    start();
}

preview_window::~preview_window() {
    stop();
}

void preview_window::init_window() {
    set_title("Orlo云盘_预览");
    set_program_icon(*this);
    // The client size at creation becomes the base, the smallest window that preview_placement
    // will ask for.
    const uikit::size base = client_size();
    const uikit::rect area = work_area();
    {
        std::lock_guard<std::recursive_mutex> guard(placement_lock);
        placement.base_w = static_cast<std::uint32_t>(base.width);
        placement.base_h = static_cast<std::uint32_t>(base.height);
        placement.area_w = static_cast<std::uint32_t>(area.width());
        placement.area_h = static_cast<std::uint32_t>(area.height());
    }
    picture_control();
}

uikit::animated_picture* preview_window::picture_control() {
    // The first control found is kept. A null result is looked up again on the next call.
    if (auto* known = picture.load()) return known;
    auto* found = find<uikit::animated_picture>("gifImagePanel", 0);
    picture = found;
    return found;
}

void preview_window::show(bool show, bool activate) {
    if (!is_window()) return;
    uikit::window::show(show ? (activate ? uikit::show_kind::normal : uikit::show_kind::no_activate)
                             : uikit::show_kind::hide);
}

std::string preview_window::cache_file(const item_record& r, bool no_cache) {
    std::int32_t user = 0;
    if (!parse_user_id(r.user_id, user)) return {};
    // A no-cache address puts the file in the data directory instead of the user's preview cache
    // folder.
    const std::string folder = no_cache ? get_data_directory() : preview_cache_folder(user);
    if (folder.empty()) return {};
    // The folder is created with access for its owner only.
    create_directories(folder, 0700);
    // The id and extension come from the service: one plain name in that folder.
    return safe_join_path(folder, r.res_id + "." + r.res_ext);
}

void preview_window::show_item(const Json::Value& item) {
    picture_control();
    item_record r;
    {
        std::lock_guard<std::mutex> guard(record_lock);
        // A non-object or empty item keeps the previous record, so the current picture is shown
        // again.
        if (item.isObject() && !item.empty()) {
            record.res_id = json_get_string(item, "res_id");
            record.res_name = json_get_string(item, "res_name");
            record.res_ext = json_get_string(item, "res_ext");
            record.parent_id = json_get_string(item, "parent_id");
            record.user_id = json_get_string(item, "user_id");
            record.res_type = json_get_string(item, "res_type");
            record.res_size = size_text(item["res_size"]);
            record.res_update_time = json_get_string(item, "res_update_time");
            record.res_remote_path = json_get_string(item, "res_remote_path");
        }
        // A copy is taken so the file checks and posting below run without record_lock.
        r = record;
    }
    std::int32_t user = 0;
    // Without a usable user id or resource id, only the loading picture is shown.
    if (r.user_id.empty() || r.res_id.empty() || !parse_user_id(r.user_id, user)) {
        show_picture(loading_picture);
        return;
    }
    // Without a data directory, the window is left as it is.
    if (get_data_directory().empty()) return;
    const std::string file = cache_file(r, false);
    if (file.empty()) {
        log_warning("preview: the picture's name cannot be a file name");
        show_picture(failure_picture);
        return;
    }
    // A cached file is shown at once, and nothing is requested.
    if (path_exists(file)) {
        show_picture(file);
        return;
    }
    // Up before the picture is asked for: put up after the request, it would
    // replace for good a picture that came while a loaded machine held this
    // thread.
    show_picture(loading_picture);
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::preview;
    request["param"]["model"] = 3;
    request["param"]["file_uids"].append(r.res_id);
    // The whole item is echoed back in user_data, so the reply can refill the record's fields.
    request["user_data"] = item.isObject() && !item.empty() ? item : Json::Value(Json::objectValue);
    request["user_data"]["res_id"] = r.res_id;
    msg_routine_client::post_message(orlo_core_msg::routing_name, request);
}

std::string preview_window::shown_res_id() const {
    std::lock_guard<std::mutex> guard(record_lock);
    return record.res_id;
}

preview_placement::state preview_window::placement_state() const {
    std::lock_guard<std::recursive_mutex> guard(placement_lock);
    return placement;
}

void preview_window::on_message(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return;
    const std::string name = json_get_string(message, "msg");
    const Json::Value param = json_get_object("param", message);
    const Json::Value user_data = json_get_object("user_data", message);
    if (name == orlo_core_msg::preview_response)
        on_preview_response(param, user_data);
    else if (name == mini_file_downloader_msg::download_file_response)
        on_download_file_response(param, user_data);
}

void preview_window::on_preview_response(const Json::Value& param, const Json::Value& user_data) {
    // Replies with any code besides 10200 are dropped, and the loading picture stays.
    if (param.empty() || json_get_string(param, "code") != "10200") return;
    const std::string res_id = json_get_string(user_data, "res_id");
    item_record r;
    {
        std::lock_guard<std::mutex> guard(record_lock);
        // The user has moved on to another picture: this address is not for it.
        if (res_id.empty() || res_id != record.res_id) return;
        record.res_ext = json_get_string(user_data, "res_ext");
        record.res_name = json_get_string(user_data, "res_name");
        record.parent_id = json_get_string(user_data, "parent_id");
        record.user_id = json_get_string(user_data, "user_id");
        r = record;
    }
    const Json::Value data = json_get_object("data", param);
    // The reply's data maps each resource id to its download address.
    const std::string address = json_get_string(data, res_id);
    if (address.empty() || get_data_directory().empty()) return;
    const std::string file = cache_file(r, address.find("nocache=true") != std::string::npos);
    if (file.empty()) return;
    if (path_exists(file)) {
        show_picture(file);
        return;
    }
    // The downloader writes beside the cache file; only a whole picture is
    // renamed into place, so a cut-off body never passes for a cached one.
    const std::string part =
        file + "." + std::to_string(::getpid()) + "-" + std::to_string(++download_serial) + ".part";
    Json::Value request(Json::objectValue);
    request["msg"] = mini_file_downloader_msg::download_file;
    request["param"]["download_url"] = address;
    request["param"]["save_full_path"] = part;
    request["user_data"]["res_id"] = res_id;
    request["user_data"]["cache_file"] = file;
    request["user_data"]["part_file"] = part;
    // The cache and part paths travel in user_data, so the reply alone is enough to finish the
    // file.
    msg_routine_client::post_message(mini_file_downloader_msg::routing_name, request);
}

void preview_window::on_download_file_response(const Json::Value& param, const Json::Value& user_data) {
    const std::string part = json_get_string(user_data, "part_file");
    const std::string file = json_get_string(user_data, "cache_file");
    if (part.empty() || file.empty()) return;
    const Json::Value data = json_get_object("data", param);
    // The file counts only with code 10200 and when the downloader reports writing to the same
    // part path.
    const bool written = json_get_string(param, "code") == "10200" && !data.empty() &&
                         json_get_string(data, "save_full_path") == part;
    if (!written) {
        ::unlink(part.c_str());
        return;
    }
    // The rename happens even if the user has since moved on, so the picture stays cached for
    // later.
    if (std::rename(part.c_str(), file.c_str()) != 0) {
        log_warning(std::string("preview: the picture cannot enter the cache: ") + std::strerror(errno));
        ::unlink(part.c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> guard(record_lock);
        // A picture that is no longer the current one is not shown.
        if (json_get_string(user_data, "res_id") != record.res_id) return;
    }
    show_picture(file);
}

bool preview_window::busy() const {
    auto* pic = picture.load();
    // With no control, or while the loading or failure picture is up, the window counts as busy,
    // and zoom, actual size and rotate do nothing.
    if (!pic) return true;
    const std::string file = pic->file();
    return same_text_ignoring_case(file, loading_picture) || same_text_ignoring_case(file, failure_picture);
}

void preview_window::apply(const preview_placement::window_change& change) {
    auto* pic = picture.load();
    if (!pic) return;
    preview_placement::placement place;
    {
        std::lock_guard<std::recursive_mutex> guard(placement_lock);
        place = placement.place;
    }
    // The picture's offset and size are applied even when the window itself does not change.
    pic->set_placement(place.x, place.y, static_cast<int>(place.w), static_cast<int>(place.h));
    if (change.how == preview_placement::window_change::none || !is_window()) return;
    const int width = static_cast<int>(change.width);
    const int height = static_cast<int>(change.height);
    const uikit::rect area = work_area();
    switch (change.how) {
        case preview_placement::window_change::resize_and_centre:
            resize(width, height);
            // The window is centred in the work area. An 800x600 window in a 1920x1040 area at 0,0
            // goes to 560,220.
            move_to(area.left + (area.width() - width) / 2, area.top + (area.height() - height) / 2);
            break;
        case preview_placement::window_change::resize_keep_top_left:
            resize(width, height);
            break;
        case preview_placement::window_change::cover_work_area:
            // The window is moved to the corner before it is resized to the whole area.
            move_to(area.left, area.top);
            resize(width, height);
            break;
        case preview_placement::window_change::none:
            break;
    }
    // The picture control spans the window, whatever size it now has.
    pic->set_pos({0, 0, width, height});
}

void preview_window::show_picture(const std::string& path) {
    auto* pic = picture_control();
    if (!path.empty() && pic) {
        // A picture is first shown fitted into the work area: a larger one is
        // decoded at that size, and again at a larger one only when zoomed.
        uikit::size area;
        {
            std::lock_guard<std::recursive_mutex> guard(placement_lock);
            area = {static_cast<int>(placement.area_w), static_cast<int>(placement.area_h)};
        }
        // The decode limit is the work area's size, set before the file is loaded.
        pic->set_decode_limit(area);
        bool loaded = pic->set_file(path);
        uikit::size natural = pic->picture_size();
        // A failed load, or one with no size, falls back to the failure picture.
        if (!loaded || natural.width <= 0 || natural.height <= 0) {
            // An unreadable HEIC picture is fetched again next time.
            if (same_text_ignoring_case(file_extension(path), "heic")) ::unlink(path.c_str());
            pic->set_file(failure_picture);
            // The failure picture's own size is then used to place and size the window.
            natural = pic->picture_size();
        }
        preview_placement::window_change change;
        {
            std::lock_guard<std::recursive_mutex> guard(placement_lock);
            // The natural size is clamped to zero or more before it becomes unsigned.
            change =
                preview_placement::show(placement, static_cast<std::uint32_t>(std::max(natural.width, 0)),
                                        static_cast<std::uint32_t>(std::max(natural.height, 0)));
        }
        if (change.how != preview_placement::window_change::none) apply(change);
    }
    invalidate();
    // Every call repaints and keeps the window on top, even with an empty path.
    if (is_window()) set_topmost(true);
}

void preview_window::zoom(bool in) {
    if (!picture.load() || busy() || !is_window()) return;
    // The current client size is the window size that zoom steps from.
    const uikit::size now = client_size();
    preview_placement::window_change change;
    {
        std::lock_guard<std::recursive_mutex> guard(placement_lock);
        change = preview_placement::zoom(placement, in, static_cast<std::uint32_t>(now.width),
                                         static_cast<std::uint32_t>(now.height));
    }
    if (change.how != preview_placement::window_change::none) apply(change);
}

void preview_window::show_actual_size() {
    if (!picture.load() || busy()) return;
    preview_placement::window_change change;
    {
        std::lock_guard<std::recursive_mutex> guard(placement_lock);
        change = preview_placement::show_actual_size(placement);
    }
    if (change.how != preview_placement::window_change::none) apply(change);
}

void preview_window::fill_work_area() {
    if (!picture.load()) return;
    preview_placement::window_change change;
    {
        std::lock_guard<std::recursive_mutex> guard(placement_lock);
        // This uses the recursive lock; busy blocks only when a picture size is known, so an empty
        // state still covers the work area.
        if (placement.natural_w != 0 && placement.natural_h != 0 && busy()) return;
        change = preview_placement::fill_work_area(placement);
    }
    apply(change);
}

void preview_window::rotate() {
    auto* pic = picture.load();
    if (!pic || busy() || !is_window()) return;
    const uikit::size now = client_size();
    preview_placement::window_change change;
    {
        std::lock_guard<std::recursive_mutex> guard(placement_lock);
        change = preview_placement::rotate(placement, static_cast<std::uint32_t>(now.width),
                                           static_cast<std::uint32_t>(now.height));
    }
    pic->rotate(3);  // a quarter turn anticlockwise
    apply(change);
}

void preview_window::request_download() {
    if (!picture.load()) return;
    item_record r;
    {
        std::lock_guard<std::mutex> guard(record_lock);
        r = record;
    }
    Json::Value message(Json::objectValue);
    message["msg"] = main_window_msg::preview_download;
    Json::Value& p = message["param"];
    p["res_id"] = r.res_id;
    p["res_ext"] = r.res_ext;
    p["res_name"] = r.res_name;
    p["parent_id"] = r.parent_id;
    // The text fields are parsed back into numbers, and text that does not parse becomes 0. The
    // size is sent as a double.
    p["user_id"] = Json::UInt64(parse_unsigned(r.user_id));
    p["res_type"] = r.res_type;
    p["res_size"] = static_cast<double>(parse_unsigned(r.res_size));
    p["res_completed_length"] = 0;
    p["res_update_time"] = r.res_update_time;
    p["res_remote_path"] = r.res_remote_path;
    msg_routine_client::post_message(main_window_msg::routing_name, message);
    // The preview is minimised once the download is handed to the main window.
    uikit::window::show(uikit::show_kind::minimized);
}

void preview_window::notify(uikit::notification& n) {
    try {
        if (n.type != "click" || !n.sender) return;
        const std::string name = n.sender->name();
        if (name == "btnClose") {
            {
                std::lock_guard<std::recursive_mutex> guard(placement_lock);
                // Clearing actual_size stops panning, and the loading picture is shown for the
                // next opening before the window hides.
                placement.actual_size = false;
            }
            show_picture(loading_picture);
            show(false, false);
        } else if (name == "btnAmplify" || name == "btnReduce") {
            zoom(name == "btnAmplify");
        } else if (name == "btnOrigin") {
            show_actual_size();
        } else if (name == "btnMax") {
            fill_work_area();
        } else if (name == "btnRotation") {
            rotate();
        } else if (name == "btnDownload") {
            request_download();
        }
    } catch (...) {
        log_warning("preview: a notification handler failed");
    }
}

void preview_window::input_wheel(uikit::point p, int delta) {
    // Wheel up zooms in and wheel down zooms out; the kit then gets the wheel event as well.
    zoom(delta > 0);
    uikit::window::input_wheel(p, delta);
}

bool preview_window::panning(uikit::point p) {
    const uikit::size now = client_size();
    preview_placement::placement place;
    bool handled;
    {
        std::lock_guard<std::recursive_mutex> guard(placement_lock);
        // left_button_down is kept up to date by input_button.
        handled = preview_placement::pan(placement, p.x, p.y, left_button_down,
                                         static_cast<std::uint32_t>(now.width),
                                         static_cast<std::uint32_t>(now.height));
        place = placement.place;
    }
    if (handled)
        if (auto* pic = picture.load())
            pic->set_placement(place.x, place.y, static_cast<int>(place.w), static_cast<int>(place.h));
    return handled;
}

void preview_window::input_button(uikit::point p, bool down, bool double_click, int button,
                                  unsigned modifiers) {
    // The left button's state is kept for panning and mouse moves.
    if (button == 1) left_button_down = down;
    if (button == 1 && !down && dragging_picture.exchange(false)) {
        panning(p);  // the button is up: the drag point is forgotten
        return;
    }
    // A press on the bare window pans a picture shown at its actual size;
    // otherwise it drags the window as the kit does.
    if (button == 1 && down && !double_click && in_caption(p)) {
        const uikit::control* under = control_at(p);
        if (under && preview_placement::is_passive_control(under->kind()) && panning(p)) {
            dragging_picture = true;
            return;
        }
    }
    // Every other press, including a refused pan, goes to the kit.
    uikit::window::input_button(p, down, double_click, button, modifiers);
}

void preview_window::input_mouse_move(uikit::point p) {
    // During a picture drag, moves only pan, so the kit does not drag the window.
    if (dragging_picture && left_button_down) {
        panning(p);
        return;
    }
    uikit::window::input_mouse_move(p);
}

void preview_window::on_native_closed() {
    // A native close only hides the preview.
    show(false, false);
}
