// The rows of the four transfer lists. A row is named by its task's res_id and carries the task's
// record as attributes; it is looked up among the list's rows only, never as
// any descendant, so a task can never reach a control inside another row.
#include "main/main_window.h"
#include "main/transfer_row_look.h"

#include "platform/crash_stack.h"
#include "runtime/file_helpers.h"
#include "runtime/held_files.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "uikit/button.h"
#include "uikit/image.h"
#include "uikit/progress.h"

#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

namespace {

using transfer_look::row_state;

constexpr int row_height = 60;
// The finished row's attribute naming its row of the task table.
constexpr const char* table_row_attribute = "table_row";
constexpr const char* grey_colour_hex = "#FF6B6B6B";

transfer_look::kind look_kind(main_window::transfer_kind kind) {
    return kind == main_window::transfer_kind::download ? transfer_look::kind::download
                                                        : transfer_look::kind::upload;
}

const char* control_button_name(main_window::transfer_kind kind) {
    return kind == main_window::transfer_kind::download ? "btnControlDownloadTask" : "btnControlUploadTask";
}

void apply_state(uikit::control* row, main_window::transfer_kind kind, const row_state& look) {
    if (look.changes_text) {
        if (uikit::control* schedule = row->find("fileSchedule")) {
            schedule->set_text(look.text);
            schedule->set_tooltip(look.text_tooltip);
        }
    }
    if (!look.changes_button) return;
    if (auto* button = dynamic_cast<uikit::button*>(row->find(control_button_name(kind)))) {
        button->set_normal_image(look.normal_image);
        button->set_hot_image(look.hot_image);
        button->set_pushed_image(look.hot_image);
        button->set_tooltip(look.tooltip);
        // Not the window's grey picture of a disabled button: an empty place.
        button->set_disabled_image({});
        button->set_enabled(look.button_offered);
    }
}

// A download refused for good offers no start; any other row its state's look.
row_state row_look(main_window::transfer_kind kind, const resource_item& item, const row_state& state) {
    if (kind == main_window::transfer_kind::download &&
        transfer_look::offers_no_start(item.task_status, item.task_error_type))
        return transfer_look::changed_file_state(item.task_error_message);
    return state;
}

void show_progress(uikit::control* row, const resource_item& item) {
    const int value = transfer_look::progress_value(item.res_completed_length, item.res_size);
    if (value < 0) return;
    if (auto* bar = dynamic_cast<uikit::progress*>(row->find("proSchedule"))) bar->set_value(value);
}

uikit::color parse_colour(const char* hex) {
    return static_cast<uikit::color>(std::stoul(std::string(hex + 1), nullptr, 16));
}

}  // namespace

// --- the lists

uikit::list* main_window::find_list(transfer_kind kind, bool finished) {
    std::atomic<uikit::list*>& cached = kind == transfer_kind::download
                                            ? (finished ? download_finish_list : downloading_list)
                                            : (finished ? upload_finish_list : uploading_list);
    if (uikit::list* list = cached) return list;
    const char* name = kind == transfer_kind::download ? (finished ? "downloadFinishList" : "downloadingList")
                                                       : (finished ? "uploadFinishList" : "uploadingList");
    auto* list = dynamic_cast<uikit::list*>(control_named(name));
    if (list && !ending) cached = list;
    return list;
}

uikit::list* main_window::find_downloading_list() {
    return find_list(transfer_kind::download, false);
}
uikit::list* main_window::find_uploading_list() {
    return find_list(transfer_kind::upload, false);
}

CFastLock& main_window::lists_lock(transfer_kind kind) {
    return kind == transfer_kind::download ? download_lists_lock : upload_lists_lock;
}

int main_window::width_difference() const {
    const uikit::size s = client_size();
    return s.width > 0 ? s.width - base_width : 0;
}

// --- rows

uikit::control* main_window::running_row(transfer_kind kind, uikit::list* list, const std::string& res_id) {
    (void)kind;
    // The list keeps its rows by name: a lookup costs the same among
    // thousands of rows after a large drop as among a few.
    return list->row(res_id);
}

bool main_window::has_task_row(transfer_kind kind, const resource_item& item) {
    lock_scope guard(lists_lock(kind));
    uikit::list* list = find_list(kind, false);
    return list && !item.res_id.empty() && running_row(kind, list, item.res_id);
}

void main_window::finish_task_row(uikit::control* row, transfer_kind kind, const resource_item& item,
                                  int difference) {
    if (uikit::control* icon = row->find("labelFileExt")) {
        icon->set_bk_image(file_icon_middle(item.res_ext));
        if (kind == transfer_kind::download) show_task_thumbnail(row, item);
    }
    if (uikit::control* layout = row->find("layoutFileName"); layout && difference != 0)
        layout->set_fixed_width(layout->fixed_width() + difference);
    resource_item::to_list_item(row, item);
}

bool main_window::add_task_row(transfer_kind kind, const resource_item& item) {
    lock_scope guard(lists_lock(kind));
    const int difference = width_difference();
    uikit::list* list = find_list(kind, false);
    if (!list || item.res_id.empty() || running_row(kind, list, item.res_id)) return false;
    std::unique_ptr<uikit::control> row =
        build(kind == transfer_kind::download ? "DownloadTaskItem.xml" : "UploadTaskItem.xml");
    if (!row) return false;
    row->set_name(item.res_id);
    row->set_fixed_height(row_height);
    if (row->find("fileSchedule"))
        apply_state(
            row.get(), kind,
            row_look(kind, item,
                     transfer_look::built_state(look_kind(kind), item.task_status, item.task_error_message)));
    if (uikit::control* name = row->find("fileName")) {
        const std::string fitted =
            transfer_look::fit_name(item.res_name, measure_text(1, item.res_name).width, name->fixed_width());
        if (!fitted.empty()) name->set_text(fitted);
        name->set_tooltip(item.res_name);
    }
    const std::string total = format_size(static_cast<uint64_t>(item.res_size));
    if (uikit::control* size = row->find("fileScheduleSize"))
        size->set_text(transfer_look::schedule_size_text(item.res_completed_length, total));
    row->set_custom_attribute("formated_size", total);
    show_progress(row.get(), item);
    finish_task_row(row.get(), kind, item, difference);
    uikit::control* added = list->add(std::move(row));
    if (added && kind == transfer_kind::download) hold_row_file(added);
    return added != nullptr;
}

// The file a running download row holds is kept where the task manager reads
// it, from the row's own attributes, as long as the row stands.
void main_window::hold_row_file(uikit::control* row) {
    resource_item record;
    resource_item::from_list_item(row, record);
    download_row_files().hold(this, row->name(), transfer_tasks::removed_download_file(record));
}

void main_window::release_row_file(const std::string& row_name) {
    download_row_files().release(this, row_name);
}

void main_window::show_task_thumbnail(uikit::control* row, const resource_item& item) {
    const std::string folder = thumbnail_cache_folder(signed_in_user_id());
    if (folder.empty()) return;
    const std::string path = safe_join_path(folder, item.res_id + "." + item.res_ext);
    if (path.empty() || !path_exists(path)) return;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::shared_ptr<uikit::image> picture = uikit::image::decode(bytes);
    if (!picture || picture->width() <= 0 || picture->height() <= 0 || picture->width() < picture->height())
        return;
    if (uikit::control* icon = row->find("labelFileExt"))
        icon->set_bk_image("file='" + path + "' dest='8,16,38,46'");
}

bool main_window::read_task_row(transfer_kind kind, resource_item& item) {
    lock_scope guard(lists_lock(kind));
    uikit::list* list = find_list(kind, false);
    if (!list || item.res_id.empty()) return false;
    uikit::control* row = running_row(kind, list, item.res_id);
    if (!row) return false;
    resource_item::from_list_item(row, item);
    return true;
}

void main_window::update_task_row(transfer_kind kind, const resource_item& item) {
    uikit::list* list = find_list(kind, false);
    lock_scope guard(lists_lock(kind));
    if (!list || item.res_id.empty()) return;
    // A task that is no longer listed has no row to redraw: the update is dropped.
    uikit::control* row = running_row(kind, list, item.res_id);
    if (!row) return;
    // The list lock keeps this window's own readers out; whoever else looks at
    // the window (the automation socket, a test) takes only the tree lock. One
    // hold of it makes the shown state and the record behind it one change:
    // no reader sees the new text beside the old retry count.
    std::lock_guard<std::recursive_mutex> shown(tree_mutex());
    if (item.res_completed_length != 0) {
        show_progress(row, item);
        if (uikit::control* size = row->find("fileScheduleSize"))
            size->set_text(transfer_look::schedule_size_text(item.res_completed_length,
                                                             row->custom_attribute("formated_size")));
    }
    if (row->find("fileSchedule")) {
        const std::string unanswered = row->custom_attribute(main_window::unanswered_control_key);
        apply_state(row, kind,
                    unanswered.empty()
                        ? row_look(kind, item,
                                   transfer_look::updated_state(
                                       look_kind(kind), item.task_status, item.task_error_message,
                                       item.res_completed_length, item.res_size, item.speed))
                        : transfer_look::unanswered_state(look_kind(kind), unanswered));
        if (item.res_completed_length != 0 && item.task_status == "active")
            keep_active_rows_on_top(kind, list, row);
    }
    set_row_attribute(row, "task_status", item.task_status);
    // The refusal goes with the status it came with, however the row was
    // refused: the bulk buttons read it from here.
    set_row_attribute(row, "task_error_type", item.task_error_type);
    set_row_number(row, "res_completed_length", item.res_completed_length);
    set_row_number(row, "retry_times", item.retry_times);
}

namespace {

// Whether the manager's word (a task's status) answers a press of the
// control: a pause is answered by the pause, a start by any other word; a
// finish answers either.
bool answers_press(const std::string& control, const std::string& status) {
    if (status == "completed") return true;
    return control == "pause" ? status == "pause" : status != "pause";
}

// The status a press is stored with until the manager answers it.
const char* pressed_status(const char* control) {
    return std::string_view(control) == "pause" ? "pause" : "waiting";
}

}  // namespace

void main_window::show_unanswered(transfer_kind kind, const std::vector<resource_item>& records,
                                  const char* control, const press_sender& send) {
    send_stored(
        kind, [&] { return store_unanswered(kind, records, control); }, control, send);
}

void main_window::show_marked(transfer_kind kind, std::vector<std::string> marked, const char* control,
                              const press_sender& send) {
    send_stored(
        kind,
        [&] {
            write_pressed_rows(kind, marked, pressed_status(control));
            return marked;
        },
        control, send);
}

void main_window::send_stored(transfer_kind kind, const std::function<std::vector<std::string>()>& store,
                              const char* control, const press_sender& send) {
    // The rows are stored while the request is made; it is queued for the
    // manager only once they are.
    std::vector<std::string> stored;
    std::thread storing;
    try {
        storing = platform::start_thread([&] { stored = store(); });
    } catch (...) {
        // No thread to be had: stored here, before the request is made.
        stored = store();
    }
    const auto stored_now = [&storing] {
        if (storing.joinable()) storing.join();
    };
    if (send) send(stored_now);
    stored_now();
    restyle_unanswered(kind, stored, control);
}

std::vector<std::string> main_window::mark_unanswered(transfer_kind kind,
                                                      const std::vector<resource_item>& records,
                                                      const char* control) {
    std::vector<std::string> marked;
    lock_scope guard(lists_lock(kind));
    uikit::list* list = find_list(kind, false);
    if (!list) return marked;
    marked.reserve(records.size());
    for (const resource_item& record : records) {
        uikit::control* row = record.res_id.empty() ? nullptr : running_row(kind, list, record.res_id);
        if (!row) continue;
        row->set_custom_attribute(unanswered_control_key, control);
        marked.push_back(record.res_id);
    }
    return marked;
}

std::vector<std::string> main_window::store_unanswered(transfer_kind kind,
                                                       const std::vector<resource_item>& records,
                                                       const char* control) {
    // The marks keep the poll's and the manager's other words out of the
    // table from now on; the manager's answer, which comes after the store,
    // is written over it. A row that finished meanwhile keeps its finish: the
    // statement leaves finished rows alone.
    std::vector<std::string> marked = mark_unanswered(kind, records, control);
    write_pressed_rows(kind, marked, pressed_status(control));
    return marked;
}

void main_window::restyle_unanswered(transfer_kind kind, const std::vector<std::string>& res_ids,
                                     const char* control) {
    // Restyled from the last row up, a few rows to a hold of the lock: the
    // manager's answer, handled meanwhile from the first row down, never
    // waits for the whole list, and a row it answered keeps its answer.
    const transfer_look::row_state look = transfer_look::unanswered_state(look_kind(kind), control);
    constexpr std::size_t rows_per_hold = 32;
    for (std::size_t end = res_ids.size(); end > 0;) {
        const std::size_t begin = end > rows_per_hold ? end - rows_per_hold : 0;
        lock_scope guard(lists_lock(kind));
        uikit::list* list = find_list(kind, false);
        if (!list) return;
        std::lock_guard<std::recursive_mutex> shown(tree_mutex());
        for (std::size_t at = end; at-- > begin;) {
            uikit::control* row = running_row(kind, list, res_ids[at]);
            if (row && row->custom_attribute(unanswered_control_key) == control && row->find("fileSchedule"))
                apply_state(row, kind, look);
        }
        end = begin;
    }
}

bool main_window::answer_row(transfer_kind kind, const std::string& res_id, const std::string& status) {
    lock_scope guard(lists_lock(kind));
    uikit::list* list = find_list(kind, false);
    uikit::control* row = list && !res_id.empty() ? running_row(kind, list, res_id) : nullptr;
    if (!row) return true;
    const std::string pressed = row->custom_attribute(unanswered_control_key);
    if (pressed.empty()) return true;
    if (!answers_press(pressed, status)) return false;
    set_row_attribute(row, unanswered_control_key, "");
    return true;
}

void main_window::write_answered_rows(transfer_kind kind, std::vector<resource_item> items) {
    write_listed_rows(kind, std::move(items), [](uikit::control* row) {
        return row && !row->custom_attribute(unanswered_control_key).empty();
    });
}

void main_window::write_polled_rows(transfer_kind kind, std::vector<resource_item> items) {
    write_listed_rows(kind, std::move(items), [](uikit::control* row) {
        return !row || row->custom_attribute("task_status") != "active" ||
               row->custom_attribute(unanswered_control_key) == "pause";
    });
}

void main_window::write_listed_rows(transfer_kind kind, std::vector<resource_item> items,
                                    const std::function<bool(uikit::control* row)>& left_out) {
    std::unique_lock<std::mutex> table(db_lock, std::defer_lock);
    {
        lock_scope guard(lists_lock(kind));
        uikit::list* list = find_list(kind, false);
        std::erase_if(items, [&](const resource_item& item) {
            return left_out(list ? running_row(kind, list, item.res_id) : nullptr);
        });
        if (items.empty()) return;
        // The table is taken before the lists are let go: a press marked
        // after the rows were chosen is stored after them, over them, and the
        // lists are free while the rows are written.
        table.lock();
    }
    write_held_table_rows(kind, items);
}

// A task that runs takes the place of the first row that does not, so the
// running tasks gather at the top.
void main_window::keep_active_rows_on_top(transfer_kind kind, uikit::list* list, uikit::control* row) {
    uint32_t limit = kind == transfer_kind::download ? max_downloading_task_count : max_uploading_task_count;
    if (limit == 0) limit = 5;
    const int index = list->index_of(row);
    if (index < 0 || static_cast<uint32_t>(index) < limit) return;
    const std::size_t count = list->count();
    for (std::size_t i = 0; i < count; ++i) {
        uikit::control* other = list->item_at(i);
        // Rows below the one that starts keep their places.
        if (other == row) return;
        std::string status;
        get_row_attribute(other, "task_status", status);
        if (status == "active") continue;
        list->set_item_index(other, limit);
        list->set_item_index(row, i);
        return;
    }
}

bool main_window::remove_task_row(transfer_kind kind, const std::string& res_id) {
    lock_scope guard(lists_lock(kind));
    uikit::list* list = find_list(kind, false);
    if (!list || res_id.empty()) return false;
    uikit::control* row = running_row(kind, list, res_id);
    if (!row) return false;
    if (kind == transfer_kind::download) release_row_file(res_id);
    return list->remove(row);
}

int64_t main_window::finished_table_row(uikit::control* row) {
    return row ? wstring_to_int64(row->custom_attribute(table_row_attribute)) : 0;
}

void main_window::add_finished_task_row(transfer_kind kind, const resource_item& item, int64_t table_row) {
    lock_scope guard(lists_lock(kind));
    const int difference = width_difference();
    uikit::list* list = find_list(kind, true);
    if (!list || item.res_id.empty()) return;
    // A file finished more than once has a row for each finish, told apart by
    // its row of the task table: a finish announced again (a restore meeting
    // the poll) stays one row.
    if (table_row > 0)
        for (uikit::control* listed : list->rows(item.res_id))
            if (finished_table_row(listed) == table_row) return;
    std::unique_ptr<uikit::control> row = build("FileTaskFinishItem.xml");
    if (!row) return;
    row->set_name(item.res_id);
    row->set_fixed_height(row_height);
    if (uikit::control* name = row->find("fileName")) {
        const std::string fitted =
            transfer_look::fit_name(item.res_name, measure_text(1, item.res_name).width, name->fixed_width());
        if (!fitted.empty()) name->set_text(fitted);
        name->set_tooltip(item.res_name);
    }
    if (uikit::control* size = row->find("fileCompletedSize"))
        size->set_text(format_size(static_cast<uint64_t>(item.res_size)));
    if (uikit::control* date = row->find("fileFinishedDate")) {
        if (kind == transfer_kind::upload && !item.task_error_message.empty()) {
            date->set_text_color(parse_colour("#FFFF0000"));
            date->set_text(item.task_error_message);
        } else {
            date->set_text_color(parse_colour(grey_colour_hex));
            date->set_text(item.res_finished_date);
        }
    }
    finish_task_row(row.get(), kind, item, difference);
    if (table_row > 0) row->set_custom_attribute(table_row_attribute, std::to_string(table_row));
    list->add_at(0, std::move(row));
}
