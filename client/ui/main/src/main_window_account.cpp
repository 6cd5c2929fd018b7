// Who is signed in and how much space is used: nickname, head image,
// membership badge and limits, quota text and bar, the advertisement, and the
// service's web pages opened through single sign-on.
#include "main/main_window.h"

#include "messages/mini_file_downloader.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/user_detail_window.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "uikit/progress.h"

#include <cmath>
#include <ctime>

namespace {

// The widest nickname, in pixels, that show_nickname writes before cutting it.
constexpr int nickname_width = 90;
constexpr uikit::color red = 0xFFFF0000;
constexpr uikit::color black = 0xFF000000;

// Signed or unsigned JSON integers; 0 for anything else.
int64_t integer_member(const Json::Value& object, const char* key) {
    // A missing key, a non-object value, or a double or string value all give 0.
    if (!object.isObject() || !object.isMember(key)) return 0;
    const Json::Value& v = object[key];
    if (v.type() == Json::intValue) return v.asInt64();
    if (v.type() == Json::uintValue) return static_cast<int64_t>(v.asUInt64());
    return 0;
}

// The first match wins, in order: packCode "vip", then "svip", then corvaleVip 1, then both
// privileged flags 1; otherwise the no-vip image.
const char* badge_image(const std::string& pack_code, int64_t corvale, int64_t privileged_type,
                        int64_t privileged_user) {
    if (pack_code == "vip") return "RES\\Common\\vip_basic.png";
    if (pack_code == "svip") return "RES\\Common\\vip_super.png";
    if (corvale == 1) return "RES\\Common\\vip_corvale.png";
    if (privileged_type == 1 && privileged_user == 1) return "RES\\Common\\vip_special.png";
    return "RES\\Common\\no_vip.png";
}

// The address in a link text: from its first "http://" (else "https://") up
// to the next ">", trimmed; empty when there is none.
std::string link_address(const std::string& text) {
    size_t start = text.find("http://");
    if (start == std::string::npos) start = text.find("https://");
    if (start == std::string::npos) return {};
    const size_t end = text.find('>', start);
    if (end == std::string::npos) return {};
    std::string address = text.substr(start, end - start);
    trim_whitespace(address);
    return address;
}

}  // namespace

// Does nothing without user info. The quota line is drawn only for a non-zero quota, with its red
// or black colour set.
void main_window::show_user_info() {
    const Json::Value info = get_user_info();
    if (info.empty()) return;
    show_nickname(info);
    const std::string icon = json_get_string(info, "icon");
    if (!icon.empty()) download_small_file(icon, "icon.jpg", "head_icon");
    show_membership(info);
    const int64_t quota = json_get_int64("userQuota", info);
    if (quota != 0) show_quota(quota, json_get_int64("userQuotaUsed", info), true);
}

void main_window::show_nickname(const Json::Value& info) {
    std::string name = json_get_string(info, "nickName");
    if (name.empty()) name = json_get_string(info, "displayPassport");
    if (name.empty()) return;
    uikit::control* label = control_named("nicknameText");
    if (!label) return;
    // Assumes every character is as wide as the average. For example, 10 characters measuring 120
    // pixels give ceil(120/10) = 12 per character, so 90/12 - 1 = 6 are kept before "...".
    const int width = measure_text(0, name).width;
    const std::u16string wide = utf8_to_wide(name);
    if (width > nickname_width && !wide.empty()) {
        const int per_char = static_cast<int>(std::ceil(static_cast<double>(width) / wide.size()));
        const int keep = per_char > 0 ? nickname_width / per_char - 1 : 0;
        name = wide_to_utf8(wide.substr(0, static_cast<size_t>(std::max(keep, 0)))) + "...";
    }
    label->set_text(name);
}

void main_window::show_membership(const Json::Value& info) {
    // Without a privilege object, neither the badge, recycle_keep_duration nor the manager's
    // limits change.
    const Json::Value privilege = json_get_object("privilege", info);
    if (privilege.empty()) return;
    const std::string pack_code = json_get_string(privilege, "packCode");
    recycle_keep_duration = static_cast<int32_t>(integer_member(privilege, "recycleKeepDuration"));
    if (uikit::control* badge = vip_type ? vip_type.load() : control_named("vipType"))
        badge->set_bk_image(badge_image(pack_code, integer_member(privilege, "corvaleVip"),
                                        integer_member(privilege, "privilegedType"),
                                        integer_member(privilege, "privilegedUser")));

    const int64_t quota = json_get_int64("userQuota", info);
    const int64_t used = json_get_int64("userQuotaUsed", info);
    Json::Value option(Json::objectValue);
    option["msg"] = transmission_tasks_manager_msg::set_option;
    Json::Value& p = option["param"];
    p["max_download_task_count"] = Json::UInt64(integer_member(privilege, "maxDownloadTaskCount"));
    // The speeds are multiplied by 1024 before they reach the manager.
    p["max_download_speed"] = Json::UInt64(integer_member(privilege, "maxDownloadSpeed") * 1024);
    p["max_upload_file_size"] = static_cast<double>(json_get_int64("maxUploadFileSize", privilege)) * 1024.0;
    p["max_upload_task_count"] = Json::UInt64(integer_member(privilege, "maxUploadTaskCount"));
    p["max_upload_speed"] = Json::UInt64(integer_member(privilege, "maxUploadSpeed") * 1024);
    // The space left, floored at 0: a quota of 100 with 120 used sends 0. send_and_forget waits
    // for the manager's reply, unlike the posted update in on_get_user_quota_response.
    p["disk_remain_size"] = used > quota ? 0.0 : static_cast<double>(quota - used);
    send_and_forget(option, transmission_tasks_manager_msg::routing_name);
}

// With colour false, the text keeps its current colour. Both callers pass a non-zero quota, which
// the percentage divides by.
void main_window::show_quota(int64_t quota, int64_t used, bool colour) {
    if (uikit::control* text = control_named("diskSizeText")) {
        text->set_text(format_size(static_cast<uint64_t>(std::max<int64_t>(used, 0))) + "/" +
                       format_size(static_cast<uint64_t>(std::max<int64_t>(quota, 0))));
        if (colour) text->set_text_color(used > quota ? red : black);
    }
    if (auto* bar = dynamic_cast<uikit::progress*>(control_named("proDiskSpace"))) {
        // A bar above 100 shows an account over its quota.
        const int percent = static_cast<int>(static_cast<double>(used) / static_cast<double>(quota) * 100.0);
        // 150 used of 100 gives a range of 0 to 150 with a full bar; 30 of 100 gives a range of 0
        // to 100 at 30.
        bar->set_range(0, std::max(100, percent));
        bar->set_value(percent);
    }
}

// Saves the file as file_name in the user's data folder, created with mode 0700. The name in
// user_data tells on_download_file_response what the file is for. Without a folder, nothing is
// requested.
void main_window::download_small_file(const std::string& url, const std::string& file_name,
                                      const char* name) {
    const std::string folder = user_data_folder(signed_in_user_id());
    if (folder.empty()) return;
    create_directories(folder, 0700);
    Json::Value request(Json::objectValue);
    request["msg"] = mini_file_downloader_msg::download_file;
    request["param"]["download_url"] = url;
    request["param"]["save_full_path"] = folder + "/" + file_name;
    request["user_data"]["name"] = name;
    post_to(mini_file_downloader_msg::routing_name, std::move(request));
}

void main_window::get_user_info_on_hover() {
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    const uint32_t last = last_user_info_request;
    // At most one request per 30 seconds: asking at t, a hover at t+29 is ignored and one at t+30
    // sends. A last value of 0 means nothing has been asked yet.
    if (last != 0 && now < last + 30) return;
    last_user_info_request = now;
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::get_user_info;
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::get_user_quota() {
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::get_user_quota;
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::get_ad() {
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::get_ad;
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::on_get_user_info_response(const routed& m) {
    if (json_get_string(m.param, "code") != "10200") return;
    {
        std::lock_guard<std::mutex> guard(state_lock);
        // Replaced whole under state_lock; a reply without "data" leaves an empty object, which
        // show_user_info then skips.
        user_info = json_get_object("data", m.param);
    }
    show_user_info();
    const Json::Value info = get_user_info();
    if (user_detail_window* card = user_detail_card; card && !info.empty()) card->set_param(info);
}

void main_window::on_get_user_quota_response(const routed& m) {
    if (json_get_string(m.param, "code") != "10200") return;
    const Json::Value data = json_get_object("data", m.param);
    if (data.empty()) return;
    const int64_t quota = json_get_int64("quota", data);
    const int64_t used = json_get_int64("quotaUsed", data);
    Json::Value option(Json::objectValue);
    option["msg"] = transmission_tasks_manager_msg::set_option;
    // Only the remaining space is sent here, posted without waiting, and floored at 0 as in
    // show_membership.
    option["param"]["disk_remain_size"] = used > quota ? 0.0 : static_cast<double>(quota - used);
    post_to(transmission_tasks_manager_msg::routing_name, std::move(option));
    // An empty account shows "0 B" used rather than keeping the old line.
    if (quota != 0) show_quota(quota, used, false);
}

void main_window::on_get_ad_response(const routed& m) {
    if (json_get_string(m.param, "code") != "10200") return;
    const Json::Value data = json_get_object("data", m.param);
    if (data.empty()) return;
    const Json::Value left = json_get_object("index_left", data);
    if (left.empty()) return;
    const std::string target = json_get_string(left, "goto_url");
    {
        std::lock_guard<std::mutex> guard(state_lock);
        // Stored even when empty, which leaves the ad with nothing to open on a click. The image
        // is fetched only when both the target and the image address are present.
        ad_goto_url = target;
    }
    const std::string image = json_get_string(left, "img_url");
    if (!target.empty() && !image.empty()) download_small_file(image, "ad.png", "ad");
}

void main_window::on_download_file_response(const routed& m) {
    const std::string name = json_get_string(m.user_data, "name");
    // A thumbnail's failure matters too: its row may ask again.
    if (name == "preview") return on_preview_downloaded(m);
    if (json_get_string(m.param, "code") != "10200") return;
    const Json::Value data = json_get_object("data", m.param);
    const std::string path = json_get_string(data, "save_full_path");
    if (data.empty() || path.empty()) return;
    if (name == "head_icon") {
        if (uikit::control* head = head_image ? head_image.load() : control_named("headImage"))
            head->set_bk_image(path);
        Json::Value update(Json::objectValue);
        update["msg"] = user_detail_window_msg::update_head_icon;
        update["param"] = data;
        post_to(user_detail_window_msg::routing_name, std::move(update));
    } else if (name == "ad") {
        // ad_closed is checked before and after the control lookups: once the user has closed the
        // ad, a late image does not show it again.
        if (ad_closed) return;
        uikit::control* ad = control_named("btnAD");
        uikit::control* close_ad = control_named("btnCloseAD");
        if (!ad || ad_closed) return;
        ad->set_bk_image(path);
        ad->set_visible(true);
        if (close_ad) close_ad->set_visible(true);
    }
}

void main_window::request_sso_token(const std::string& address) {
    // An empty address sends nothing. The address travels in user_data and comes back with the
    // token.
    if (address.empty()) return;
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::get_sso_token;
    request["user_data"]["redirect_url"] = address;
    post_to(orlo_core_msg::routing_name, std::move(request));
}

void main_window::open_web_page(const std::string& path) {
    request_sso_token(settings().web_host + path);
}

// The token and the address are each URL-encoded into the query of the service's sign-on page.
void main_window::on_get_sso_token_response(const routed& m) {
    if (json_get_string(m.param, "code") != "10200") return;
    const std::string token = json_get_string(json_get_object("data", m.param), "temp_token");
    const std::string address = json_get_string(m.user_data, "redirect_url");
    if (token.empty() || address.empty()) return;
    // The sign-on page is always the service's own; the token goes nowhere else.
    // The same sign-on routine as the account card's.
    const std::string page = settings().web_host +
                             "/loginServer/web/ssoLogin/?temp_token=" + url_encode(token) +
                             "&redirect=" + url_encode(address);
    if (!shell_execute_open(page)) log_warning("main window: the browser could not be started");
}

void main_window::on_ad_click(uikit::control*) {
    std::string target;
    {
        std::lock_guard<std::mutex> guard(state_lock);
        // Copied under state_lock, because on_get_ad_response replaces it under the same lock.
        target = ad_goto_url;
    }
    if (!target.empty()) request_sso_token(target);
}

void main_window::on_close_ad_click(uikit::control*) {
    // Set before the controls are hidden, so an ad image that arrives later is not shown.
    ad_closed = true;
    if (uikit::control* ad = control_named("btnAD")) ad->set_visible(false);
    if (uikit::control* close_ad = control_named("btnCloseAD")) close_ad->set_visible(false);
}

void main_window::on_vip_click(uikit::control*) {
    open_web_page("/vip");
}

void main_window::on_message_center_click(uikit::control*) {
    open_web_page("/message-center");
}

void main_window::on_link(uikit::notification& n) {
    request_sso_token(link_address(n.sender->text()));
}
