// The file list's local re-sort and the sort codes. Sort types: 0 name
// descending, 1 name ascending, 2 newest first, 3 oldest first, 4 smallest
// first, 5 largest first; any other code leaves the groups in their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/resource_item.h"

// The view whose rows carry the days-left text instead of a time.
inline constexpr int recycle_show_type = 10;

// The locale whose collation orders names, from LC_ALL, LC_COLLATE and LANG
// as the desktop reads them ("zh_CN.UTF-8" gives "zh_CN"); the client's own
// language, Chinese ("zh"), where they name none or the C locale.
std::string name_collation_locale(const char* lc_all, const char* lc_collate, const char* lang);

// Name order of one locale, as the desktop's file manager has it: the
// locale's collation (pinyin for Chinese), letters without case, runs of
// digits by their value ("file2" before "file10").
class name_collator {
public:
    explicit name_collator(const std::string& locale);
    ~name_collator();
    name_collator(const name_collator&) = delete;
    name_collator& operator=(const name_collator&) = delete;

    // Negative, 0 or positive.
    int compare(std::string_view a, std::string_view b) const;
    // A byte string whose plain order is the collation's order.
    std::string key(std::string_view name) const;

private:
    struct UCollator* collator_ = nullptr;
};

// Name order of the file list in the user's locale (name_collation_locale of
// the environment). Negative, 0 or positive.
int compare_names_logical(std::string_view a, std::string_view b);

// The new order of the loaded rows: special folders (dir_type not "0") in
// their old order, then ordinary folders sorted, then files sorted; rows that
// are neither "folder" nor "file" are dropped. Equal rows keep their order.
std::vector<resource_item> resort_file_items(const std::vector<resource_item>& rows, int sort_type,
                                             int show_type);

// What the re-sort reads of one row: its kind, and only the one key field its
// sort type orders by (sort_key_of); the others may stay empty.
struct file_sort_row {
    std::string res_type;
    std::string dir_type;
    std::string res_name;
    std::string res_update_time;
    int64_t res_size = 0;
};

enum class sort_key_field { name, update_time, size, none };
sort_key_field sort_key_of(int sort_type);

// The order of resort_file_items as positions into rows, for a list that
// moves its rows instead of building them again.
std::vector<std::size_t> resort_file_order(const std::vector<file_sort_row>& rows, int sort_type,
                                           int show_type);

// The sort type after a click on "headerFileName", "headerFileModifyTime" or
// "headerFileSize"; any other header keeps the current one.
int sort_type_after_header_click(std::string_view header, int current);

// The listing request's "order" ("name", "updateTime", "size" or "") and
// "desc" for a sort type.
std::string sort_order_key(int sort_type);
bool sort_descending(int sort_type);
