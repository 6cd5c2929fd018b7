// What the task manager tells the main window about its tasks: accepted and
// refused inserts, changed states, the end of all transfers (and the action
// the user chose for it), the completed-length questions, and the requests
// that bring a transfer page to the front; and the tabs of the transfer page.
#include "main/main_window.h"

#include "dialogs/message_box_window.h"
#include "dialogs/toast_window.h"
#include "main/transfer_row_look.h"
#include "main/transfer_tasks.h"
#include "messages/main_window.h"
#include "platform/power.h"
#include "runtime/download_refusals.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "uikit/button.h"
#include "uikit/container.h"

namespace {

// The two texts the start-all buttons switch between. update_start_all_label compares a button's
// current text with them exactly, so a button showing any other text is left as it is.
constexpr const char* start_all_text = "全部开始";
constexpr const char* pause_all_text = "全部暂停";

}  // namespace

// The toast's timer starts before run_modal, so the modal toast can close without the user. Empty
// text, or a window that is ending, shows nothing.
void main_window::show_toast(const std::string& text, unsigned milliseconds) {
    if (text.empty() || ending) return;
    toast_window toast;
    if (!toast.create(this, "CloudClientToastWnd", uikit::style_dialog)) {
        log_error("main window: the toast cannot be made");
        return;
    }
    toast.show_text(text);
    toast.start_timer(milliseconds);
    toast.center();
    toast.run_modal();
}

// A refused insert shows the refusal text for 3 s, or only logs when there is no text for that
// kind. An accepted download or upload insert records its rows and sets its start-all button to
// pause, even when the notice carries no tasks.
void main_window::on_transmission_tasks_insert(const routed& m) {
    if (m.param.empty()) return;
    const std::string task_type = json_get_string(m.param, "task_type");
    const std::string task_status = json_get_string(m.param, "task_status");
    const std::string error_kind = json_get_string(m.param, "task_error_message");
    if (task_status == "error") {
        const std::string text = transfer_tasks::refusal_text(task_type, error_kind);
        if (!text.empty())
            show_toast(text, 3000);
        else
            log_warning("main window: the task manager refused " + task_type + " tasks (" + error_kind + ")");
        return;
    }
    if (task_status != "success" || (task_type != "download" && task_type != "upload")) return;
    const Json::Value& tasks = m.param["tasks"];
    if (tasks.isArray() && !tasks.empty()) {
        std::vector<resource_item> records;
        records.reserve(tasks.size());
        for (const Json::Value& task : tasks) {
            resource_item& record = records.emplace_back(transfer_tasks::record_of(task, task_type));
            // A task that is already completed counts as fully transferred, so its progress reads
            // whole.
            if (record.task_status == "completed") record.res_completed_length = record.res_size;
        }
        // The notice's rows go into the task table together, and before the
        // list shows them: a change of a listed task always finds its row.
        const std::vector<int64_t> finished_rows = insert_table_rows(
            task_type == "download" ? transfer_kind::download : transfer_kind::upload, records);
        for (std::size_t at = 0; at < records.size(); ++at)
            list_inserted_task(records[at], finished_rows[at]);
        // This arms the end-of-transfers question. on_transmission_tasks_finish clears the flag
        // with exchange, so each arming asks at most once.
        finish_armed = true;
    }
    if (task_type == "download")
        update_start_all_downloads_label(true);
    else
        update_start_all_uploads_label(true);
}

// There are three cases. A completed task goes to the finished list. A task whose row is already
// listed is answered and updated in place. Any other task gets a new row.
void main_window::list_inserted_task(resource_item& record, int64_t table_row) {
    const bool download = record.task_type == "download";
    if (record.task_status == "completed") {
        record.res_completed_length = record.res_size;
        download ? add_download_finished_row(record, table_row) : add_upload_finished_row(record, table_row);
    } else if (download ? has_download_row(record) : has_upload_row(record)) {
        // A restart of all uploads is told as an insertion: it answers their
        // rows' start as a change of status would.
        answer_row(download ? transfer_kind::download : transfer_kind::upload, record.res_id,
                   record.task_status);
        download ? update_download_row(record) : update_upload_row(record);
    } else {
        // The void casts give both branches of the conditional the same type. The transfer counts
        // change only here, when a row is added.
        download ? (void)add_download_row(record) : (void)add_upload_row(record);
        update_transfer_counts();
    }
}

// Each task named in the notice has its row reread, amended with the manager's status and error,
// answered and redrawn. Tasks with no res_id, no row, or a stale answer are skipped. The rows
// written are then flushed together.
void main_window::on_transmission_tasks_status(const routed& m) {
    if (m.param.empty()) return;
    const std::string task_type = json_get_string(m.param, "task_type");
    const bool download = task_type == "download";
    if (!download && task_type != "upload") return;
    const Json::Value& tasks = m.param["tasks"];
    if (!tasks.isArray()) return;
    std::vector<resource_item> written;
    for (const Json::Value& task : tasks) {
        resource_item record;
        record.res_id = json_get_string(task, "res_id");
        if (record.res_id.empty()) continue;
        // A task deleted meanwhile has no row: nothing to show.
        if (!(download ? read_download_row(record) : read_upload_row(record))) continue;
        record.task_status = json_get_string(task, "task_status");
        record.task_error_message = json_get_string(task, "task_error_message");
        // A download's failure names its kind where its row or the row's
        // restore acts on it (a refused name's row keeps its own); the row's
        // next word from the manager ends it.
        if (download && record.task_error_type != transfer_tasks::refused_name_error) {
            const std::string type = json_get_string(task, "task_error_type");
            // The row's error type is overwritten, possibly with an empty string, in three cases:
            // the status is error, the manager names a type, or the row holds one of the two kinds
            // that the next word clears.
            if (record.task_status == "error" || !type.empty() ||
                record.task_error_type == download_changed_file_error ||
                record.task_error_type == engine_refused_error)
                record.task_error_type = type;
        }
        // The manager's word on the task answers the row's last press; a
        // word on an earlier press, pressed over since, is dropped.
        if (!answer_row(download ? transfer_kind::download : transfer_kind::upload, record.res_id,
                        record.task_status))
            continue;
        download ? update_download_row(record) : update_upload_row(record);
        written.push_back(record);
        // A retry also sets transfer_failed. While it is set, show_download_finish_tip shows
        // nothing.
        if (record.task_status == "error" || record.task_status == "retry") {
            transfer_failed = true;
            update_transfer_counts();
            download ? show_download_failed_tip() : show_upload_failed_tip();
        }
    }
    write_answered_rows(download ? transfer_kind::download : transfer_kind::upload, std::move(written));
}

void main_window::on_transmission_tasks_finish(const routed&) {
    // The action is read before the dialog opens, so a change made while the question is open does
    // not alter what is carried out.
    if (!finish_armed.exchange(false)) return;
    const int action = after_finish_action;
    const std::string question = transfer_tasks::finish_question(action);
    if (question.empty()) return;
    // Any answer other than 1 clears the chosen action to 0, so the next finish does not carry it
    // out.
    if (message_box_window::show(message_box_window::show_question, 60, this, question) != 1) {
        after_finish_action = 0;
        return;
    }
    carry_out_finish_action(action);
}

// Choosing the action already set clears it. Choosing any other action sets it. Example: with 1
// set, choosing 1 gives 0 and choosing 2 gives 2. Values outside 1 to 3 are ignored.
void main_window::choose_after_finish_action(int value) {
    if (value < 1 || value > 3) return;
    int expected = value;
    if (!after_finish_action.compare_exchange_strong(expected, 0)) after_finish_action = value;
}

void main_window::carry_out_finish_action(int action) {
    // Action 3 closes the window with 2, and action 1 shuts the machine down. Any other value
    // hibernates.
    if (action == 3) {
        close_window(2);
        return;
    }
    const bool shut_down = action == 1;
    const platform::power_result result =
        shut_down ? platform::power().shutdown() : platform::power().hibernate();
    if (result.ok) return;
    // The user asked for it and waits for it: a refusal is said, not swallowed.
    log_warning(std::string("main window: ") + (shut_down ? "shutdown" : "hibernation") +
                " failed: " + result.error);
    message_box_window::show(message_box_window::show_error, 0, this,
                             std::string("<f 2><c #333333>") + (shut_down ? "无法关机：" : "无法睡眠：") +
                                 result.error + "</c></f>");
}

// The page matching the insert's type comes to the front. Only uploads report left-out entries.
// The toast gives their count and the first entry, which must be a string.
void main_window::on_transmission_insert_valid(const routed& m) {
    if (m.param.empty()) return;
    const std::string type = json_get_string(m.param, "type");
    if (type == "upload")
        show_upload_page();
    else if (type == "download")
        show_download_page();
    // What a folder's walk left out is told once its rows are coming.
    const Json::Value left_out = m.param.isObject() ? m.param["left_out"] : Json::Value();
    // Example: left_out ["a.tmp", "b.tmp"] passes its size 2 and "a.tmp" to left_out_text.
    if (type == "upload" && left_out.isArray() && !left_out.empty() && left_out[0].isString())
        show_toast(transfer_tasks::left_out_text(left_out.size(), left_out[0].asString()), 3000);
}

void main_window::on_download_tasks_finish(const routed&) {
    // The tip is skipped while transfer_failed stands, but the button always returns to start-all.
    show_download_finish_tip();
    update_start_all_downloads_label(false);
}

void main_window::on_upload_tasks_finish(const routed&) {
    update_start_all_uploads_label(false);
}

// The label switches only from the opposite text, so repeated calls with the same running value
// change nothing.
void main_window::update_start_all_label(const char* button_name, bool running) {
    uikit::control* button = control_named(button_name);
    if (!button) return;
    const std::string text = button->text();
    if (running && text == start_all_text)
        button->set_text(pause_all_text);
    else if (!running && text == pause_all_text)
        button->set_text(start_all_text);
}

void main_window::update_start_all_downloads_label(bool running) {
    update_start_all_label("btnStartAllDownloadingTask", running);
}

void main_window::update_start_all_uploads_label(bool running) {
    update_start_all_label("btnStartAllUploadingTask", running);
}

// The asker gets a reply only when the res_id names an existing row. Otherwise no reply is sent.
void main_window::on_get_task_completed_length(const routed& m) {
    if (m.param.empty()) return;
    const bool upload = m.msg == main_window_msg::get_upload_task_completed_length;
    resource_item record;
    record.res_id = json_get_string(m.param, "res_id");
    if (record.res_id.empty()) return;
    if (!(upload ? read_upload_row(record) : read_download_row(record))) return;
    Json::Value reply(Json::objectValue);
    reply["msg"] = upload ? main_window_msg::get_upload_task_completed_length_response
                          : main_window_msg::get_download_task_completed_length_response;
    reply["param"]["res_id"] = record.res_id;
    // The length is sent as a double.
    reply["param"]["res_completed_length"] = static_cast<double>(record.res_completed_length);
    post_to(m.sender, std::move(reply));
}

void main_window::on_show_transfer_list(const routed& m) {
    const bool uploads = m.msg == main_window_msg::show_uploading_list;
    // The reply goes out before the page is brought forward, whichever list was asked for.
    reply_to(m, uploads ? main_window_msg::show_uploading_list_response
                        : main_window_msg::show_downloading_list_response);
    if (uploads)
        show_upload_page();
    else
        show_download_page();
}

// The outer transfer option is handled first, then the inner one. Each is selected without a
// notice, and then a click is sent so its handlers switch the pages. Options that are not found
// are skipped.
void main_window::bring_transfer_page(const char* option_name) {
    for (const char* name : {"optionTransList", option_name}) {
        auto* option = dynamic_cast<uikit::option*>(control_named(name));
        if (!option) continue;
        option->set_selected(true, false);
        send_notify(option, "click");
    }
    // The page switch still happens while the window is ending, but the window is not shown or
    // activated then.
    if (ending) return;
    // A hidden window is shown and a minimized one is restored. In every case the window is
    // activated.
    if (!is_visible())
        show(uikit::show_kind::normal);
    else if (is_minimized())
        restore();
    activate();
}

void main_window::show_download_page() {
    bring_transfer_page("optionDownload");
}

void main_window::show_upload_page() {
    bring_transfer_page("optionUpload");
}

// --- the tabs of the transfer page: running downloads, uploads, cloud downloads

void main_window::show_transfer_tab(int page) {
    // Tab indices are 0 for downloads, 1 for uploads and 2 for cloud downloads. Without the tab
    // layout, nothing happens.
    if (auto* tab = find<uikit::tab_layout>("transListTab", 0)) tab->select(page);
}

void main_window::show_download_tab(uikit::control*) {
    show_transfer_tab(0);
}

void main_window::show_upload_tab(uikit::control*) {
    show_transfer_tab(1);
}

void main_window::show_offline_download_tab(uikit::control*) {
    show_transfer_tab(2);
}
