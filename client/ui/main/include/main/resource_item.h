// The main window's record of one remote file or folder, or of one transfer
// task. The lists keep no model beside their controls: a row's control name is
// the item's res_id and its data are 19 custom text attributes named like the
// fields, written with to_list_item and read back with from_list_item.
#pragma once

#include <cstdint>
#include <string>

namespace uikit {
class control;
}

class resource_item {
public:
    std::string res_id;
    std::string res_name;
    std::string res_type;  // "folder" or "file"; a transfer row has the task's type
    std::string dir_type;  // "0" ordinary, "1" locked, "10" special
    int64_t res_size = 0;
    int64_t res_completed_length = 0;
    std::string res_update_time;
    std::string res_local_path;
    std::string res_remote_path;
    // An upload row of a folder upload: the folder the user chose, which its
    // file is read from without following a link out of it.
    std::string upload_folder;
    std::string res_ext;
    std::string res_preview;
    int64_t total_length = 0;  // transfer rows only; no attribute
    int64_t speed = 0;         // transfer rows only; no attribute
    std::string task_status;
    std::string res_finished_date;
    std::string task_error_message;  // no attribute
    std::string task_error_type;
    std::string task_type;
    std::string hidden;   // "true" or "false"
    std::string collect;  // "true" or "false"
    uint32_t retry_times = 0;

    bool operator==(const resource_item&) const = default;

    // Adds the 19 attributes to a freshly built row; a value the row already
    // has under a key stays (later changes use the row's set operation).
    static void to_list_item(uikit::control* row, const resource_item& item);
    // Reads the 19 attributes into item; a missing key reads as "", numbers
    // from their leading digits (0 when there are none). total_length, speed
    // and task_error_message stay as item had them.
    static void from_list_item(uikit::control* row, resource_item& item);
};

// Single attributes of a transfer row; each does nothing for a null row.
void set_row_attribute(uikit::control* row, const std::string& key, const std::string& text);
void set_row_number(uikit::control* row, const std::string& key, int64_t value);
// Copies a non-empty value to out; otherwise out stays as it was.
void get_row_attribute(uikit::control* row, const std::string& key, std::string& out);
