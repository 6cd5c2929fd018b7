// The three dispatchers of the main window and its timers: kit notifications,
// routed messages (with the "20003" rule) and window messages.
#include "main/main_window.h"

#include "messages/aria2_controller.h"
#include "messages/main_window.h"
#include "messages/mini_file_downloader.h"
#include "messages/orlo_core.h"
#include "messages/upload_controller.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "uikit/button.h"

// The handler tables are built once, on first use; std::less<> allows lookups without first
// building a std::string. Several messages share one handler, such as every listing reply going to
// on_listing_response.
const std::map<std::string, main_window::routed_handler, std::less<>>& main_window::routed_table() {
    static const std::map<std::string, routed_handler, std::less<>> table = {
        {main_window_msg::menu_exit, &main_window::on_menu_exit},
        {main_window_msg::set_config, &main_window::on_set_config},
        {main_window_msg::has_l2_pswd, &main_window::on_has_l2_pswd},
        {main_window_msg::show_private, &main_window::on_show_private},
        {main_window_msg::init_user_info, &main_window::on_init_user_info},
        {orlo_core_msg::rename_response, &main_window::on_rename_response},
        {main_window_msg::follow_location, &main_window::on_follow_location},
        {orlo_core_msg::get_ad_response, &main_window::on_get_ad_response},
        {main_window_msg::auto_flush_files, &main_window::on_auto_flush_files},
        {main_window_msg::preview_download, &main_window::on_preview_download},
        {main_window_msg::ui_change_show_type, &main_window::on_ui_change_show_type},
        {main_window_msg::ui_change_sort_type, &main_window::on_ui_change_sort_type},
        {main_window_msg::upload_tasks_finish, &main_window::on_upload_tasks_finish},
        {orlo_core_msg::hide_items_response, &main_window::on_item_operation_response},
        {orlo_core_msg::move_items_response, &main_window::on_item_operation_response},
        {orlo_core_msg::copy_items_response, &main_window::on_item_operation_response},
        {orlo_core_msg::delete_items_response, &main_window::on_item_operation_response},
        {orlo_core_msg::new_directory_response, &main_window::on_new_directory_response},
        {orlo_core_msg::favorite_items_response, &main_window::on_item_operation_response},
        {main_window_msg::show_uploading_list, &main_window::on_show_transfer_list},
        {main_window_msg::show_downloading_list, &main_window::on_show_transfer_list},
        {upload_controller_msg::query_upload_response, &main_window::on_query_upload_response},
        {aria2_controller_msg::query_download_response, &main_window::on_query_download_response},
        {main_window_msg::download_tasks_finish, &main_window::on_download_tasks_finish},
        {orlo_core_msg::get_user_info_response, &main_window::on_get_user_info_response},
        {mini_file_downloader_msg::download_file_response, &main_window::on_download_file_response},
        {orlo_core_msg::get_sso_token_response, &main_window::on_get_sso_token_response},
        {orlo_core_msg::clear_history_response, &main_window::on_history_recycle_response},
        {orlo_core_msg::clear_recycle_response, &main_window::on_history_recycle_response},
        {orlo_core_msg::delete_history_items_response, &main_window::on_history_recycle_response},
        {orlo_core_msg::delete_recycle_items_response, &main_window::on_history_recycle_response},
        {orlo_core_msg::recovery_recycle_items_response, &main_window::on_history_recycle_response},
        {orlo_core_msg::get_user_quota_response, &main_window::on_get_user_quota_response},
        {orlo_core_msg::search_resource_response, &main_window::on_search_resource_response},
        {main_window_msg::transmission_tasks_insert, &main_window::on_transmission_tasks_insert},
        {main_window_msg::transmission_tasks_status, &main_window::on_transmission_tasks_status},
        {main_window_msg::transmission_tasks_finish, &main_window::on_transmission_tasks_finish},
        {main_window_msg::transmission_insert_valid, &main_window::on_transmission_insert_valid},
        {orlo_core_msg::get_resource_info_response, &main_window::on_get_resource_info_response},
        {orlo_core_msg::enum_remote_files_response, &main_window::on_listing_response},
        {orlo_core_msg::flush_remote_files_response, &main_window::on_listing_response},
        {orlo_core_msg::enum_remote_files_by_type_response, &main_window::on_listing_response},
        {orlo_core_msg::flush_remote_files_by_type_response, &main_window::on_listing_response},
        {orlo_core_msg::enum_remote_favorite_response, &main_window::on_listing_response},
        {orlo_core_msg::flush_remote_favorite_response, &main_window::on_listing_response},
        {orlo_core_msg::enum_remote_recycle_response, &main_window::on_listing_response},
        {orlo_core_msg::flush_remote_recycle_response, &main_window::on_listing_response},
        {orlo_core_msg::enum_remote_history_response, &main_window::on_listing_response},
        {orlo_core_msg::flush_remote_history_response, &main_window::on_listing_response},
        {main_window_msg::get_upload_task_completed_length, &main_window::on_get_task_completed_length},
        {main_window_msg::get_download_task_completed_length, &main_window::on_get_task_completed_length},
        {main_window_msg::storage_fault, &main_window::on_storage_fault},
    };
    return table;
}

// Maps a control's name to its click handler; the handler receives the sender, so the many names
// that share a handler, such as the view options, can be told apart by it.
const std::map<std::string, main_window::click_handler, std::less<>>& main_window::click_table() {
    static const std::map<std::string, click_handler, std::less<>> table = {
        {"btnAD", &main_window::on_ad_click},
        {"btnMin", &main_window::minimize_window},
        {"btnMax", &main_window::toggle_maximize},
        {"btnMore", &main_window::show_more_menu},
        {"btnClose", &main_window::hide_main_window},
        {"btnConfig", &main_window::show_config_menu},
        {"optionAll", &main_window::switch_view},
        {"optionDoc", &main_window::switch_view},
        {"optionApp", &main_window::switch_view},
        {"optionVideo", &main_window::switch_view},
        {"optionImage", &main_window::switch_view},
        {"optionMusic", &main_window::switch_view},
        {"optionOther", &main_window::switch_view},
        {"optionFavorite", &main_window::switch_view},
        {"optionHistory", &main_window::switch_view},
        {"optionRecycle", &main_window::switch_view},
        {"btnDelete", &main_window::delete_selected_items},
        {"btnSearch", &main_window::start_search},
        {"btnMessage", &main_window::on_message_center_click},
        {"btnCloseAD", &main_window::on_close_ad_click},
        {"btnDownload", &main_window::download_selected_items},
        {"btnFileName", &main_window::on_file_name_click},
        {"btnOpenFile", &main_window::on_transfer_task_button},
        {"optionMyDisk", &main_window::show_browser_page},
        {"optionUpload", &main_window::show_upload_tab},
        {"optionDownload", &main_window::show_download_tab},
        {"optionOfflineDownload", &main_window::show_offline_download_tab},
        {"btnCleanTask", &main_window::on_transfer_task_button},
        {"btnDeleteTask", &main_window::on_transfer_task_button},
        {"btnBrowseTask", &main_window::on_transfer_task_button},
        {"btnControlUploadTask", &main_window::on_transfer_task_button},
        {"btnControlDownloadTask", &main_window::on_transfer_task_button},
        {"btnExpansion", &main_window::on_vip_click},
        {"btnVipPrivilege", &main_window::on_vip_click},
        {"btnUploadFile", &main_window::upload_files},
        {"btnUploadFolder", &main_window::upload_folder},
        {"btnMakeFolder", &main_window::make_folder},
        {"btnPathForward", &main_window::on_path_forward},
        {"btnPathBackward", &main_window::on_path_backward},
        {"btnPathRefresh", &main_window::refresh_view},
        {"optionTransList", &main_window::show_transfer_page},
        {"btnClearRecycle", &main_window::clear_recycle},
        {"btnDeleteRecycleItem", &main_window::delete_recycle_items},
        {"btnRecoveryRecycleItem", &main_window::restore_recycle_items},
        {"checkboxSelectAll", &main_window::on_select_all_click},
        {"checkboxSelectItem", &main_window::on_item_checkbox_click},
        {"btnOfflineDownload", &main_window::show_cloud_download_window},
        {"btnStartAllUploadingTask", &main_window::on_transfer_bulk_button},
        {"btnCancelAllUploadingTask", &main_window::on_transfer_bulk_button},
        {"btnStartAllDownloadingTask", &main_window::on_transfer_bulk_button},
        {"btnCancelAllDownloadingTask", &main_window::on_transfer_bulk_button},
        {"btnCleanAllUploadFinishedTask", &main_window::on_transfer_bulk_button},
        {"btnCleanAllDownloadFinishedTask", &main_window::on_transfer_bulk_button},
    };
    return table;
}

void main_window::on_click(uikit::control* sender) {
    // A button of a row may have gone with its row meanwhile.
    std::string name;
    // A sender whose control has gone is dropped before its name is read.
    if (!live_control_name(sender, name)) return;
    // Path items have generated names, so they are matched anywhere in the name before the fixed
    // table is searched.
    if (name.find("btnPathItem_") != std::string::npos) {
        on_path_item_click(sender);
        return;
    }
    const auto& table = click_table();
    // Clicks on unlisted controls are ignored.
    if (auto it = table.find(name); it != table.end()) (this->*(it->second))(sender);
}

// A control's click comes with the release of the press; the controls that
// toggle (a transfer row's pause and start) ask whether that press was the
// second of a double click, which repeats the first rather than undoing it.
void main_window::input_button(uikit::point p, bool down, bool double_click, int button, unsigned modifiers) {
    // Only the left button is tracked; the others pass straight to the base handler.
    if (button != 1) {
        uikit::window::input_button(p, down, double_click, button, modifiers);
        return;
    }
    if (down) {
        // Records on the press whether it began a double click.
        double_press = double_click;
        uikit::window::input_button(p, down, double_click, button, modifiers);
        return;
    }
    // releasing_double_press is set only while the base handler runs the release, which fires the
    // click, then cleared; for example, the second press of a double click has double_click true,
    // so its click handler sees true.
    releasing_double_press = double_press;
    // Cleared so that a later single press does not inherit it.
    double_press = false;
    uikit::window::input_button(p, down, double_click, button, modifiers);
    releasing_double_press = false;
}

void main_window::notify(uikit::notification& n) {
    try {
        // Notifications without a sender are dropped.
        if (!n.sender) return;
        const std::string& type = n.type;
        if (type == "click") {
            on_click(n.sender);
            return;
        }
        // A row's notification: its handler finds the row among the list's
        // rows first, as a router thread may have deleted it meanwhile.
        if (type == "itemdbclick") {
            on_item_double_click(n);
            return;
        }
        if (type == "itemrclick") {
            on_item_rclick(n);
            return;
        }
        if (type == "itemclick") {
            on_item_click(n);
            return;
        }
        // Any other row notification is dropped before the live-control check.
        if (type.rfind("item", 0) == 0) return;
        // Also a row's check box or name editor, which may have gone with its row.
        std::string sender;
        // A sender that has gone ends the notification here.
        if (!live_control_name(n.sender, sender)) return;
        if (type == "listrclick") {
            on_list_rclick(n);
        } else if (type == "headerclick") {
            on_header_click(n);
        } else if (type == "scroolwheel") {
            // The transfer lists scroll as usual; only the file list has pages to ask for.
            if (sender == "fileList") on_file_list_scroll(n);
        } else if (type == "setfocus" || type == "killfocus" || type == "return" || type == "textchanged") {
            if (sender == "editFileName") {
                on_file_name_edit(n);
            } else if (type == "return" && sender == "editSearch") {
                // Enter in the search box acts as a click on the search button, which is passed as
                // the sender.
                if (uikit::control* search = find_control("btnSearch", 0)) start_search(search);
            }
        } else if (type == "link") {
            on_link(n);
        } else if (type == "headerstretch") {
            // Only a stretch of the file-name header refits the names.
            if (sender == "headerFileName") fit_file_names();
        }
    } catch (const std::exception& e) {
        log_error(std::string("main window: a notification ended by an exception: ") + e.what());
    } catch (...) {
        log_error("main window: a notification ended by an exception");
    }
}

void main_window::on_message(const std::string& text) {
    Json::Value message;
    // Text that does not parse, or that parses to something other than an object, is dropped.
    if (!json_parse(message, text) || !message.isObject()) return;
    routed m;
    m.sender = json_get_string(message, "sender");
    m.msg = json_get_string(message, "msg");
    // Missing fields come back from the helpers as empty values.
    m.param = json_get_object("param", message);
    m.user_data = json_get_object("user_data", message);
    // The service no longer knows the session: whatever the message, back to
    // the login window.
    if (!m.param.empty() && json_get_string(m.param, "code") == "20003") {
        log_info("main window: the session ended (" + m.msg + "), logging out");
        close_window(1);
        return;
    }
    const auto& table = routed_table();
    auto it = table.find(m.msg);
    // Messages with no handler are dropped.
    if (it == table.end()) return;
    try {
        (this->*(it->second))(m);
        // The transfer options follow every stored setting.
        if (it->second == &main_window::on_set_config) apply_transfer_options();
    } catch (const std::exception& e) {
        // The exception is logged and the message dropped; apply_transfer_options does not run.
        log_error("main window: " + m.msg + " ended by an exception: " + e.what());
    } catch (...) {
        log_error("main window: " + m.msg + " ended by an exception");
    }
}

bool main_window::handle_custom_message(uikit::message& m) {
    try {
        // Returning true consumes the message; false lets the default handling go on.
        switch (m.kind) {
            case uikit::message_kind::move:
                follow_window(m);
                // Returns false, so the window still moves as usual after the popups follow it.
                return false;
            case uikit::message_kind::query_end_session:
                // The session may end: the program leaves with it.
                close_window(2);
                // Close code 2 is used here, unlike the code 1 of a logout.
                return true;
            case uikit::message_kind::nc_left_button_down:
                // A maximised window cannot be dragged.
                return is_maximized();
            case uikit::message_kind::nc_left_button_dblclk:
                // A double click on the caption does what the maximise button does; without that
                // button it gets the default handling.
                if (uikit::control* max = find_control("btnMax", 0)) {
                    toggle_maximize(max);
                    return true;
                }
                return false;
            case uikit::message_kind::key_down:
                // An edit with the focus has the keyboard: its ctrl+A selects its text.
                if (m.wparam == 'A' && (m.lparam & uikit::mod_control) &&
                    !dynamic_cast<uikit::edit*>(focused_control())) {
                    // Ctrl+A selects every item only while the My Disk option is selected.
                    auto* my_disk = find<uikit::option>("optionMyDisk", 0);
                    auto* select_all = find_control("checkboxSelectAll", 0);
                    // Through the box, so it shows the new state as after a click.
                    if (my_disk && select_all && my_disk->selected()) select_all->activate();
                }
                return false;
            case uikit::message_kind::timer:
                // The timer id is passed on as a plain unsigned.
                on_timer(static_cast<unsigned>(m.wparam));
                return false;
            case uikit::message_kind::mouse_move:
                on_mouse_move(m);
                return false;
            case uikit::message_kind::drop_files:
                on_drop_files(m.paths);
                return false;
            case uikit::message_kind::menu_command:
                on_menu_command(m);
                return false;
            case uikit::message_kind::tray:
                on_tray_icon(m);
                return false;
            default:
                // Every other message gets the default handling.
                return false;
        }
    } catch (...) {
        log_error("main window: a window message ended by an exception");
        // After an exception the message still gets the default handling.
        return false;
    }
}

void main_window::on_timer(unsigned id) {
    if (id == tick_timer_id) {
        // Each tick first stops downloads while there is no storage for them, then queries the
        // download tasks, then the upload tasks.
        stop_downloads_while_unstored();
        query_download();
        query_upload();
    } else if (id >= first_retry_timer_id && id <= last_retry_timer_id) {
        // A retry timer runs its handler once; its id is then removed from retry_timers under
        // retry_timers_lock and the timer is killed, so it does not fire again unless it is set
        // anew.
        on_retry_timer(id);
        {
            lock_scope guard(retry_timers_lock);
            retry_timers.erase(id);
        }
        kill_timer(id);
    }
}
