#include "main/main_window.h"

#include "dialogs/window_common.h"
#include "messages/main_window.h"
#include "platform/crash_stack.h"
#include "runtime/held_files.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "uikit/app.h"

#include <chrono>

std::atomic<int> show_type{-1};
std::atomic<int> sort_type{2};

main_window::main_window() : msg_routine_client(main_window_msg::routing_name) {
    show_type = -1;
    sort_type = 2;
    ad_goto_url = settings().web_host + "/index#mypan/index/tab:points/subTab:lottery";
    start();
}

main_window::~main_window() {
    stop_routing();
    stop_keep_awake();
    download_row_files().release_all(this);
}

void main_window::stop_routing() {
    {
        std::lock_guard<std::mutex> guard(ending_mutex);
        ending = true;
    }
    ending_cv.notify_all();
    if (!uikit::is_ui_thread()) {
        stop();
        return;
    }
    // A handler may be waiting for the UI thread (a modal box, a marshalled
    // change), so the UI thread keeps serving it while the workers end.
    std::atomic<bool> stopped{false};
    std::thread stopper = platform::start_thread([this, &stopped] {
        stop();
        stopped = true;
    });
    while (!stopped) {
        uikit::pump_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stopper.join();
}

void main_window::close_window(int result) {
    pending_close = result;
    close(result);
}

void main_window::center_window() {
    ::center_window(*this);
}

uikit::control* main_window::control_named(const char* name) const {
    if (ending) return nullptr;
    // Before a user is handed over the window shows nobody's work: what
    // arrives then (a late reply to the window of the session that ended)
    // finds no control and waits for none, so it never holds up the hand-over
    // behind it. After it, a reply may come before the window is made, and
    // waits for its controls.
    if (!user_known) return find_control(name, 0);
    return find_control(name);
}

void main_window::look_up_controls() {
    if (auto* dot = control_named("red_dot")) dot->set_visible(false);
    file_list = dynamic_cast<uikit::list*>(control_named("fileList"));
    downloading_list = dynamic_cast<uikit::list*>(control_named("downloadingList"));
    uploading_list = dynamic_cast<uikit::list*>(control_named("uploadingList"));
    download_finish_list = dynamic_cast<uikit::list*>(control_named("downloadFinishList"));
    upload_finish_list = dynamic_cast<uikit::list*>(control_named("uploadFinishList"));
    head_image = control_named("headImage");
    vip_type = control_named("vipType");
    if (uikit::control* head = head_image) head->set_bk_image("RES/Common/default_user_head.png");
    if (uikit::control* badge = vip_type) badge->set_bk_image("RES/Common/no_vip.png");
}

void main_window::post_to(const std::string& target, Json::Value message,
                          const std::function<void()>& before_queued) {
    msg_routine_client::post_message(target, message, before_queued);
}

void main_window::send_and_forget(Json::Value message, const std::string& target) {
    std::string reply;
    ::send_and_wait(message, reply, target);
}

int32_t main_window::signed_in_user_id() const {
    std::lock_guard<std::mutex> guard(state_lock);
    return static_cast<int32_t>(json_get_int64("userId", user_info));
}

void main_window::reply_to(const routed& m, const std::string& name) {
    if (m.sender.empty()) return;
    Json::Value reply(Json::objectValue);
    reply["msg"] = name;
    post_to(m.sender, std::move(reply));
}

Json::Value main_window::get_user_info() const {
    std::lock_guard<std::mutex> guard(state_lock);
    return user_info;
}

main_window::settings_snapshot main_window::current_settings() const {
    settings_snapshot s;
    {
        std::lock_guard<std::mutex> guard(state_lock);
        s.download_save_path = download_save_path;
    }
    s.path_as_default = path_as_default;
    s.finish_tip = finish_tip;
    s.run_startup = run_startup;
    s.global_max_upload_speed = global_max_upload_speed;
    s.max_uploading_task_count = max_uploading_task_count;
    s.global_max_download_speed = global_max_download_speed;
    s.max_downloading_task_count = max_downloading_task_count;
    s.disable_sleep = disable_sleep;
    return s;
}
