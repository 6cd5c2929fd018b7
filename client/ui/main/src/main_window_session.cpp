// The start of a signed-in user's work (router side and window side), its end
// when the window closes, the exit and the end of the desktop session.
#include "main/main_window.h"

#include "dialogs/message_box_window.h"
#include "dialogs/window_common.h"
#include "login/l2_pswd_windows.h"
#include "messages/aria2_controller.h"
#include "messages/l2_pswd_windows.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "runtime/download_file_records.h"
#include "runtime/file_helpers.h"
#include "runtime/held_files.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/storage_fault.h"
#include "uikit/app.h"

#include <chrono>

namespace {

constexpr const char* tasks_schema =
    "CREATE TABLE tasks ( res_id            VARCHAR( 64 ) DEFAULT (null),res_name          VARCHAR( 512 ) "
    "DEFAULT (null),res_type          VARCHAR( 32 ) DEFAULT (null),res_size          INTEGER DEFAULT "
    "(0),res_completed_length INTEGER DEFAULT (0),res_ext           VARCHAR( 32 ) DEFAULT "
    "(null),res_local_path "
    "   VARCHAR( 512 ) DEFAULT (null),res_remote_path   VARCHAR( 512 ) DEFAULT (null),task_status       "
    "VARCHAR( 32 ) DEFAULT (null),task_type         VARCHAR( 32 ) DEFAULT (null),update_time       INTEGER "
    "DEFAULT (0),finish_time       INTEGER DEFAULT (0),error_type        VARCHAR( 64 ) DEFAULT "
    "(null),error_message     VARCHAR( 512 ) DEFAULT (null),upload_folder     VARCHAR( 512 ) DEFAULT "
    "(null));";
constexpr const char* configure_schema = "CREATE TABLE configure ( _key_ VARCHAR,_value_ VARCHAR );";

const char* fault_word(storage_fault fault) {
    switch (fault) {
        case storage_fault::disk_full:
            return "disk_full";
        case storage_fault::no_permission:
            return "no_permission";
        case storage_fault::unusable:
            break;
    }
    return "unusable";
}

// Heard on whatever thread failed to store (the engine's too): the box waits
// for the window, on a router thread of its own.
void tell_storage_fault(storage_fault fault) {
    msg_routine_server* router = msg_routine_server::instance();
    if (!router) return;
    Json::Value message(Json::objectValue);
    message["msg"] = main_window_msg::storage_fault;
    message["param"]["cause"] = fault_word(fault);
    router->push_message(main_window_msg::routing_name, json_write_styled(message));
}

// The second-level password windows that an exit ends first, in this order.
struct l2_window {
    const char* class_name;
    const char* routing_name;
};
constexpr l2_window l2_windows[] = {
    {"CloudClientSetL2Pswd", l2_pswd_window_msg::set_l2_pswd_window},
    {"CloudClientCheckL2Pswd", l2_pswd_window_msg::check_l2_pswd_window},
    {"CloudClientChangeL2Pswd", l2_pswd_window_msg::change_l2_pswd_window},
};

}  // namespace

void main_window::on_init_user_info(const routed& m) {
    if (!m.param.empty() && json_get_string(m.param, "code") == "10200") {
        // Kept before the answer, so the window that shows next finds it.
        const Json::Value data = json_get_object("data", m.param);
        const int32_t id = static_cast<int32_t>(json_get_int64("userId", data));
        const std::string folder = user_data_folder(id);
        // A folder that cannot be written still holds the user's earlier sign-ins.
        const std::string own = app_data_directory();
        first_sign_in = !folder.empty() && !path_exists(folder) &&
                        (own.empty() || !path_exists(own + "/" + user_folder_name(id)));
        {
            std::lock_guard<std::mutex> guard(state_lock);
            user_info = data;
            user_known = true;
        }
        // Before the answer that lets the window show: an upload the user
        // adds from there on reaches the upload controller after its start,
        // with the user's table open to keep the upload's ticket.
        Json::Value start(Json::objectValue);
        start["msg"] = upload_controller_msg::start;
        start["param"]["user_id"] = Json::Int64(id);
        send_and_forget(start, upload_controller_msg::routing_name);
    }
    reply_to(m, main_window_msg::init_user_info_response);
    if (m.param.empty() || !user_known) return;

    // The database and the settings come first: the window can show while
    // the steps below still wait on other components, and a setting or
    // transfer the user starts meanwhile is written to it; the settings
    // dialog and the download commands find what the user chose before.
    open_database();
    load_configure();
    check_user_l2();
    if (ending) return;
    if (!json_get_string(get_user_info(), "rootDirId").empty()) open_root_folder();

    Json::Value start(Json::objectValue);
    start["msg"] = aria2_controller_msg::start;
    start["param"]["user_id"] = Json::Int64(signed_in_user_id());
    send_and_forget(start, aria2_controller_msg::routing_name);
    if (ending) return;

    apply_transfer_options();
    wait_until_initialised();
    if (ending) return;
    restore_transmission_tasks();
    // Once the rows are listed: the files a kill left in the engine's hands
    // are settled as they stand (a row started first settles its own).
    download_records().settle_left_behind();
    get_ad();
}

void main_window::check_user_l2() {
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::check_user_l2;
    std::string reply_text;
    if (!send_and_wait(request, reply_text, orlo_core_msg::routing_name)) return;
    Json::Value reply;
    if (!json_parse(reply, reply_text) || !reply.isObject()) return;
    const Json::Value param = json_get_object("param", reply);
    if (json_get_string(param, "code") != "10200") return;
    const Json::Value data = json_get_object("data", param);
    if (data.empty()) return;
    has_l2_pswd = json_get_int64("hasL2Pwd", data) != 0;
    hidden = json_get_int64("hidden", data) != 0;
}

void main_window::open_database() {
    const std::string folder = user_folder_name(signed_in_user_id());
    // What this sign-in cannot store is told once, whichever store finds it.
    set_storage_fault_notice(tell_storage_fault);
    std::lock_guard<std::mutex> guard(db_lock);
    db.on_fault(report_storage_fault);
    // A row or press the data folder cannot take now is stored once it can.
    db.keep_unstored_writes();
    if (!db.open(local_storage_name, folder)) {
        log_error("main window: the user's database cannot be opened");
        return;
    }
    // A write-ahead log commits without syncing the file each time (a batch
    // of a large drop costs no disk wait) and still keeps every committed row
    // when the client is killed; the log is synced at each checkpoint.
    db.execute("PRAGMA journal_mode=WAL;");
    db.execute("PRAGMA synchronous=NORMAL;");
    // The syncs of the checkpoints happen beside the writers: a notice of a
    // large drop never waits for the disk while it holds the lists.
    if (!db.checkpoint_in_background()) log_warning("main window: the task table checkpoints in its commits");
    if (!db.table_exists("tasks")) db.execute(tasks_schema);
    // Tables of earlier versions lack the chosen folder of a folder upload's
    // rows; theirs are read as files chosen by themselves.
    if (!db.column_exists("tasks", "upload_folder"))
        db.execute("ALTER TABLE tasks ADD COLUMN upload_folder VARCHAR(512) DEFAULT (null);");
    // Where the column could not be added (the data folder full or read-only
    // now), the rows are still read and written, without it.
    tasks_keep_upload_folder = db.column_exists("tasks", "upload_folder");
    if (!db.table_exists("configure")) db.execute(configure_schema);
    // A task's row is found by res_id and task_type: the index keeps that
    // lookup from reading the whole table, for databases of earlier versions too.
    db.execute("CREATE INDEX IF NOT EXISTS tasks_res_id_task_type ON tasks(res_id, task_type);");
    // The proof of each download row's file, beside the rows, before any row is restarted.
    download_records().open(local_storage_name, folder);
}

void main_window::on_storage_fault(const routed& m) {
    storage_fault fault = storage_fault::unusable;
    const std::string cause = json_get_string(m.param, "cause");
    for (storage_fault f : {storage_fault::disk_full, storage_fault::no_permission})
        if (cause == fault_word(f)) fault = f;
    log_error(std::string("main window: the user's transfers cannot be stored (") + fault_word(fault) +
              "); they are kept until the client ends");
    wait_until_initialised();
    if (ending) return;
    message_box_window::show(message_box_window::show_error, 0, this,
                             transfer_tasks::unsaved_transfers_text(fault));
}

// What the engine does to a download whose record or row cannot be stored
// would be lost, or taken for the user's, after a restart: no download runs
// on until the data folder takes the writes again. Each stops, its row says
// why and waits for a start.
void main_window::stop_downloads_while_unstored() {
    // Never waits for a writer (one held up by a stalled disk would hold the
    // window): a writer stores what was kept before its own write.
    bool unstored = false;
    {
        std::unique_lock<std::mutex> guard(db_lock, std::try_to_lock);
        if (!guard.owns_lock()) return;
        unstored = !db.store_unstored();
    }
    if (!download_records().store_unstored(false)) unstored = true;
    if (!unstored) return;
    std::vector<resource_item> records;
    Json::Value rows = running_tasks(true, nullptr, &records);
    Json::Value running(Json::arrayValue);
    for (Json::ArrayIndex at = 0; at < rows.size() && at < records.size(); ++at) {
        const resource_item& record = records[at];
        if (record.task_status != "active" && record.task_status != "waiting") continue;
        // One the engine finished is the poll's to report finished.
        if (const auto own = download_records().find(record.res_id); own && own->whole) continue;
        running.append(std::move(rows[at]));
    }
    if (!running.empty()) post_download_control("stop_unrecorded", running);
}

void main_window::wait_until_initialised() {
    std::unique_lock<std::mutex> guard(ending_mutex);
    while (!window_initialised && !ending) ending_cv.wait_for(guard, std::chrono::seconds(1));
}

void main_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    look_up_controls();
    // Files and folders dropped on the window upload into the shown folder.
    accept_drop_files(true);
    set_timer(tick_timer_id, 1000);
    create_popups();
    create_preview();
    add_tray_icon();
    run_first_run_guide();
    show_user_info();
    if (const Json::Value info = get_user_info(); !info.empty() && user_detail_popup)
        user_detail_popup->set_param(info);
    {
        std::lock_guard<std::mutex> guard(ending_mutex);
        window_initialised = true;
    }
    ending_cv.notify_all();
    if (const int result = pending_close; result >= 0) close(result);
}

void main_window::create_popups() {
    if (!user_detail_popup) {
        user_detail_popup = uikit::make_window<user_detail_window>();
        if (user_detail_popup->create(this, "CloudClientUserDetailWnd",
                                      uikit::style_popup | uikit::style_tool)) {
            user_detail_popup->show_popup(false, false);
            user_detail_card = user_detail_popup.get();
        } else
            log_error("main window: the account card cannot be made");
    }
    if (!sort_popup) {
        // The second-level password windows run over the popup for its
        // private-files button.
        sort_popup = uikit::make_window<sort_window>(l2_password_windows_over_owner());
        if (sort_popup->create(this, "CloudClientSortWnd", uikit::style_popup | uikit::style_tool))
            sort_popup->show_popup(false, false);
        else
            log_error("main window: the sort popup cannot be made");
    }
    if (!finish_tip_popup) {
        finish_tip_popup = uikit::make_window<finish_tip_window>();
        finish_tip_popup->set_parent_window(this);
        if (finish_tip_popup->create(this, "Orlo云盘_气泡", uikit::style_popup | uikit::style_tool)) {
            finish_tip_popup->show_tip(false, false);
            finish_notice = finish_tip_popup.get();
        } else
            log_error("main window: the finish notice cannot be made");
    }
}

void main_window::destroy_popups() {
    user_detail_card = nullptr;
    if (user_detail_popup && user_detail_popup->is_window()) user_detail_popup->close(1);
    user_detail_popup.reset();
    if (sort_popup && sort_popup->is_window()) sort_popup->close(1);
    sort_popup.reset();
    finish_notice = nullptr;
    if (finish_tip_popup && finish_tip_popup->is_window()) finish_tip_popup->close(1);
    finish_tip_popup.reset();
    destroy_preview();
}

void main_window::on_final_message() {
    // Nothing routed may run while the user's state goes away.
    stop_routing();
    end_user_work();
    uikit::window::on_final_message();
}

void main_window::end_user_work() {
    // The rows go with the user's work: their files are held no longer.
    download_row_files().release_all(this);
    set_storage_fault_notice(nullptr);
    Json::Value clear(Json::objectValue);
    clear["msg"] = transmission_tasks_manager_msg::clear_all_transmission_tasks;
    send_and_forget(clear, transmission_tasks_manager_msg::routing_name);
    file_list = nullptr;
    downloading_list = nullptr;
    uploading_list = nullptr;
    download_finish_list = nullptr;
    upload_finish_list = nullptr;
    kill_timer(tick_timer_id);
    Json::Value stop_service(Json::objectValue);
    stop_service["msg"] = aria2_controller_msg::stop;
    send_and_forget(stop_service, aria2_controller_msg::routing_name);
    stop_service = Json::Value(Json::objectValue);
    stop_service["msg"] = upload_controller_msg::stop;
    send_and_forget(stop_service, upload_controller_msg::routing_name);
    {
        std::lock_guard<std::mutex> guard(db_lock);
        db.close();
    }
    // Stored now if the data folder takes it, with the control data kept for it.
    download_records().store_unstored();
    download_records().close();
    destroy_popups();
    remove_tray_icon();
    // The user's pictures (head image, advertisement, thumbnails, previews) go
    // with the session rather than staying decoded for the next user.
    if (const std::string folder = user_data_folder(signed_in_user_id()); !folder.empty())
        uikit::forget_images(folder + "/");
    Json::Value release(Json::objectValue);
    release["msg"] = orlo_core_msg::release_core;
    post_to(orlo_core_msg::routing_name, std::move(release));
    stop_keep_awake();
    window_initialised = false;
}

void main_window::on_menu_exit(const routed&) {
    for (const l2_window& w : l2_windows) {
        if (!uikit::find_window(w.class_name, "Orlo云盘")) continue;
        Json::Value exit(Json::objectValue);
        exit["msg"] = l2_pswd_window_msg::menu_exit;
        send_and_forget(exit, w.routing_name);
    }
    close_window(2);
}

void main_window::on_has_l2_pswd(const routed&) {
    has_l2_pswd = true;
}
