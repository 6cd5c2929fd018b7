/*
 * Shows the properties of one cloud file or folder: its name, type with an icon or thumbnail,
 * location, size and update time. set_param copies the fields out of a JSON object into members
 * guarded by values_lock, and init_window later reads them under the same lock to fill the
 * controls, so values set after that are not shown. Clicking the location button posts the stored
 * parent id to the main window and closes with 1; the close button closes with 2.
 */
#include "dialogs/profile_window.h"

#include "dialogs/window_common.h"
#include "messages/main_window.h"
#include "messages/profile_window.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace {

// The first 16 characters and "..." for a longer text.
std::string cut16(const std::string& text) {
    // Length is counted in UTF-16 units: a 20-unit name becomes its first 16 units plus "...",
    // while one of exactly 16 comes back unchanged.
    const std::u16string units = utf8_to_wide(text);
    if (units.size() <= 16) return text;
    return wide_to_utf8(units.substr(0, 16)) + "...";
}

}  // namespace

profile_window::profile_window() : msg_routine_client(profile_window_msg::routing_name) {
    start();
}

profile_window::~profile_window() {
    stop();
}

void profile_window::set_param(const Json::Value& data) {
    // A non-object leaves every earlier value in place.
    if (!data.isObject()) return;
    std::lock_guard<std::mutex> guard(values_lock);
    name = cut16(json_get_string(data, "name"));
    resource_id = json_get_string(data, "resourceId");
    extension = json_get_string(data, "extName");
    parent_id = json_get_string(data, "parentId");
    creator_id =
        data.isMember("createUid") ? std::to_string(json_get_int64("createUid", data)) : std::string{};
    // Any "type" member marks a file, whatever its value; only its absence means a folder.
    type = data.isMember("type") ? "file" : "folder";
    const Json::Value& crumbs = data["crumbs"];
    // Only the first crumb's name is used; a missing or empty crumbs array keeps the previous
    // location.
    if (crumbs.isArray() && !crumbs.empty()) location = cut16(json_get_string(crumbs[0], "name"));
    size_text = type == "file" ? format_size(static_cast<uint64_t>(json_get_int64("size", data))) : "-";
    update_time = json_get_string(data, "updateTime");
}

void profile_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    std::lock_guard<std::mutex> guard(values_lock);
    auto* icon = find_control("labelFileType", 0);
    auto* type_text = find_control("type", 0);
    if (type == "file") {
        // Set first, so a file with no thumbnail still shows its extension's icon.
        if (icon) icon->set_bk_image("file='" + file_icon_big(extension) + "' dest='18,14,58,54'");
        // A landscape or square thumbnail of the creator's cache takes the icon's place.
        const std::string thumbnail = landscape_thumbnail(creator_id, resource_id, extension);
        if (icon && !thumbnail.empty()) icon->set_bk_image(thumbnail_image(thumbnail));
        if (type_text) type_text->set_text(extension + "文件");
    } else if (type_text) {
        type_text->set_text("文件夹");
    }
    if (auto* file_name = find_control("textFileName", 0)) file_name->set_text(name);
    if (auto* button = find_control("btnLocation", 0)) {
        const uikit::size measured = measure_text(2, location);
        button->set_fixed_width(measured.width + 2);
        button->set_fixed_height(measured.height);
        button->set_text(location);
    }
    if (auto* size = find_control("size", 0)) size->set_text(size_text);
    if (auto* time = find_control("update_time", 0)) time->set_text(update_time);
}

void profile_window::follow_location() {
    Json::Value message(Json::objectValue);
    message["msg"] = main_window_msg::follow_location;
    {
        // Only the copy of parent_id happens under the lock; the post runs after it is released.
        std::lock_guard<std::mutex> guard(values_lock);
        message["param"]["parent_id"] = parent_id;
    }
    msg_routine_client::post_message(main_window_msg::routing_name, message);
}

void profile_window::notify(uikit::notification& n) {
    try {
        if (n.type != "click" || !n.sender) return;
        const std::string control = n.sender->name();
        if (control == "btnClose") {
            // Closing with 2 here and with 1 after following the location gives the two exits
            // distinct results.
            close(2);
        } else if (control == "btnLocation") {
            follow_location();
            close(1);
        } else if (control == "btnMin") {
            minimize();
        }
    } catch (...) {
        log_warning("properties: a notification handler failed");
    }
}

void profile_window::center_window() {
    ::center_window(*this);
}
