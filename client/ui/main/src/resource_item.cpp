/*
 * Copies a resource_item to and from the string custom attributes of a UI list row, so the row
 * carries the whole record. Text fields go through tables of pointers to members and numbers go
 * through string conversion, in the same key order in both directions. set_row_attribute,
 * set_row_number and get_row_attribute each touch a single key and do nothing on a null row.
 */
#include "main/resource_item.h"

#include "runtime/text.h"
#include "uikit/control.h"

#include <string>

namespace {

// The text fields in the order the row carries them; the numbers are handled apart.
struct text_field {
    const char* key;
    // A pointer to a member lets a single loop read or write any listed string field of a given
    // item.
    std::string resource_item::*field;
};

constexpr text_field leading_texts[] = {
    {"res_id", &resource_item::res_id},
    {"res_name", &resource_item::res_name},
    {"res_type", &resource_item::res_type},
};

constexpr text_field trailing_texts[] = {
    {"res_update_time", &resource_item::res_update_time},
    {"res_local_path", &resource_item::res_local_path},
    {"res_remote_path", &resource_item::res_remote_path},
    {"upload_folder", &resource_item::upload_folder},
    {"res_ext", &resource_item::res_ext},
    {"res_finished_date", &resource_item::res_finished_date},
    {"res_preview", &resource_item::res_preview},
    {"task_status", &resource_item::task_status},
    {"task_error_type", &resource_item::task_error_type},
    {"task_type", &resource_item::task_type},
    {"hidden", &resource_item::hidden},
    {"collect", &resource_item::collect},
    {"dir_type", &resource_item::dir_type},
};

}  // namespace

void resource_item::to_list_item(uikit::control* row, const resource_item& item) {
    if (!row) return;
    // Any exception stops the copy silently, leaving on the row the attributes added so far.
    try {
        for (const text_field& f : leading_texts) row->add_custom_attribute(f.key, item.*f.field);
        row->add_custom_attribute("res_size", std::to_string(item.res_size));
        row->add_custom_attribute("res_completed_length", std::to_string(item.res_completed_length));
        for (const text_field& f : trailing_texts) row->add_custom_attribute(f.key, item.*f.field);
        row->add_custom_attribute("retry_times", std::to_string(item.retry_times));
    } catch (...) {
    }
}

void resource_item::from_list_item(uikit::control* row, resource_item& item) {
    if (!row) return;
    try {
        // Reads follow the write order; an exception leaves the fields read so far updated and the
        // rest unchanged.
        for (const text_field& f : leading_texts) item.*f.field = row->custom_attribute(f.key);
        item.res_size = wstring_to_int64(row->custom_attribute("res_size"));
        item.res_completed_length = wstring_to_int64(row->custom_attribute("res_completed_length"));
        for (const text_field& f : trailing_texts) item.*f.field = row->custom_attribute(f.key);
        item.retry_times = wstring_to_uint(row->custom_attribute("retry_times"));
    } catch (...) {
    }
}

void set_row_attribute(uikit::control* row, const std::string& key, const std::string& text) {
    if (row) row->set_custom_attribute(key, text);
}

void set_row_number(uikit::control* row, const std::string& key, int64_t value) {
    if (row) row->set_custom_attribute(key, std::to_string(value));
}

void get_row_attribute(uikit::control* row, const std::string& key, std::string& out) {
    if (!row) return;
    std::string value = row->custom_attribute(key);
    // An empty attribute counts as absent, so out keeps its previous value.
    if (!value.empty()) out = std::move(value);
}
