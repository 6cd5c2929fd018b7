#include "main/file_list_sort.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "runtime/text.h"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// One code point from UTF-8 at pos; a byte that starts no valid sequence
// stands for itself, so any text still compares in a fixed order.
char32_t next_code_point(std::string_view s, size_t& pos) {
    auto b0 = static_cast<unsigned char>(s[pos]);
    int extra = b0 >= 0xF0 && b0 < 0xF8 ? 3 : b0 >= 0xE0 && b0 < 0xF0 ? 2 : b0 >= 0xC0 && b0 < 0xE0 ? 1 : 0;
    if (pos + extra >= s.size()) extra = 0;  // cut short: the lead byte alone
    char32_t cp = extra == 0 ? b0 : b0 & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return b0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos += 1 + extra;
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    return cp;
}

int compare_digit_runs(std::string_view a, size_t& i, std::string_view b, size_t& j) {
    while (i < a.size() && a[i] == '0' && i + 1 < a.size() && is_digit(a[i + 1])) ++i;
    while (j < b.size() && b[j] == '0' && j + 1 < b.size() && is_digit(b[j + 1])) ++j;
    size_t ei = i, ej = j;
    while (ei < a.size() && is_digit(a[ei])) ++ei;
    while (ej < b.size() && is_digit(b[ej])) ++ej;
    int r = 0;
    if (ei - i != ej - j)
        r = ei - i < ej - j ? -1 : 1;
    else
        r = a.substr(i, ei - i).compare(b.substr(j, ej - j));
    i = ei;
    j = ej;
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

struct keyed_row {
    int64_t key = 0;
    const resource_item* item = nullptr;
};

// Listing times come as "YYYY-MM-DD hh:mm:ss"; converting each through the
// C library dominates a large sort, so a day's start is converted once and
// the time of day added. Any other form goes through parse_local_time.
class time_keys {
public:
    explicit time_keys(bool recycle) : recycle_(recycle) {}

    int64_t operator()(const std::string& text) {
        if (recycle_) return static_cast<int64_t>(days_text_to_seconds(text));
        int hour = 0, minute = 0, second = 0;
        if (!plain_form(text, hour, minute, second)) return parse_local_time(text);
        std::string day = text.substr(0, 10);
        auto it = day_starts_.find(day);
        if (it == day_starts_.end()) {
            int64_t start = parse_local_time(day + " 00:00:00");
            it = day_starts_.emplace(std::move(day), start).first;
        }
        if (it->second < 0) return parse_local_time(text);
        return it->second + hour * 3600 + minute * 60 + second;
    }

private:
    static int two(const std::string& t, size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); }

    static bool plain_form(const std::string& t, int& hour, int& minute, int& second) {
        static constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
        if (t.size() != shape.size()) return false;
        for (size_t i = 0; i < shape.size(); ++i)
            if (shape[i] == 'd' ? !is_digit(t[i]) : t[i] != shape[i]) return false;
        hour = two(t, 11);
        minute = two(t, 14);
        second = two(t, 17);
        return hour < 24 && minute < 60 && second < 60;
    }

    bool recycle_;
    std::unordered_map<std::string, int64_t> day_starts_;
};

void sort_group(std::vector<keyed_row>& group, int sort_type, bool recycle) {
    if (sort_type == 2 || sort_type == 3) {
        time_keys key_of(recycle);
        for (auto& row : group) row.key = key_of(row.item->res_update_time);
    } else {
        for (auto& row : group) row.key = row.item->res_size;
    }
    auto before = [sort_type](const keyed_row& a, const keyed_row& b) {
        switch (sort_type) {
            case 0:
                return compare_names_logical(a.item->res_name, b.item->res_name) > 0;
            case 1:
                return compare_names_logical(b.item->res_name, a.item->res_name) > 0;
            case 2:
                return a.key > b.key;
            case 3:
                return b.key > a.key;
            case 4:
                return b.key > a.key;
            case 5:
                return a.key > b.key;
            default:
                return false;
        }
    };
    std::stable_sort(group.begin(), group.end(), before);
}

}  // namespace

int compare_names_logical(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            if (int r = compare_digit_runs(a, i, b, j)) return r;
            continue;
        }
        char32_t ca = next_code_point(a, i), cb = next_code_point(b, j);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::vector<resource_item> resort_file_items(const std::vector<resource_item>& rows, int sort_type,
                                             int show_type) {
    std::vector<const resource_item*> special;
    std::vector<keyed_row> folders, files;
    for (const auto& row : rows) {
        if (row.res_type == "folder") {
            if (row.dir_type != "0")
                special.push_back(&row);
            else
                folders.push_back({0, &row});
        } else if (row.res_type == "file") {
            files.push_back({0, &row});
        }
    }
    bool recycle = show_type == recycle_show_type;
    sort_group(folders, sort_type, recycle);
    sort_group(files, sort_type, recycle);

    std::vector<resource_item> out;
    out.reserve(special.size() + folders.size() + files.size());
    for (const auto* row : special) out.push_back(*row);
    for (const auto& row : folders) out.push_back(*row.item);
    for (const auto& row : files) out.push_back(*row.item);
    return out;
}

int sort_type_after_header_click(std::string_view header, int current) {
    if (header == "headerFileName") return current == 0 ? 1 : 0;
    if (header == "headerFileModifyTime") return current == 2 ? 3 : 2;
    if (header == "headerFileSize") return current == 5 ? 4 : 5;
    return current;
}

std::string sort_order_key(int sort_type) {
    switch (sort_type) {
        case 0:
        case 1:
            return "name";
        case 2:
        case 3:
            return "updateTime";
        case 4:
        case 5:
            return "size";
        default:
            return "";
    }
}

bool sort_descending(int sort_type) {
    return sort_type == 0 || sort_type == 2 || sort_type == 5;
}
