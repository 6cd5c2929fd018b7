// The file list's local re-sort and the sort codes. Sort types: 0 name
// descending, 1 name ascending, 2 newest first, 3 oldest first, 4 smallest
// first, 5 largest first; any other code leaves the groups in their order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "main/resource_item.h"

// The view whose rows carry the days-left text instead of a time.
inline constexpr int recycle_show_type = 10;

// Name order of the file list: letters without case, runs of digits by their
// value ("file2" before "file10"), everything else by code point, so Chinese
// names always come in one fixed order. Negative, 0 or positive.
int compare_names_logical(std::string_view a, std::string_view b);

// The new order of the loaded rows: special folders (dir_type not "0") in
// their old order, then ordinary folders sorted, then files sorted; rows that
// are neither "folder" nor "file" are dropped. Equal rows keep their order.
std::vector<resource_item> resort_file_items(const std::vector<resource_item>& rows, int sort_type,
                                             int show_type);

// The sort type after a click on "headerFileName", "headerFileModifyTime" or
// "headerFileSize"; any other header keeps the current one.
int sort_type_after_header_click(std::string_view header, int current);

// The listing request's "order" ("name", "updateTime", "size" or "") and
// "desc" for a sort type.
std::string sort_order_key(int sort_type);
bool sort_descending(int sort_type);
