/*
 * Orders the rows of a remote file listing: folders whose dir_type is not "0" come first in their
 * listed order, then the other folders, then the files, each of these two groups sorted by name,
 * update time or size. order_of splits the rows into groups of positions, and sort_group gives
 * each row one key before a stable sort: a collation key from a per-thread ICU collator, seconds
 * parsed from the time text, or the size. resort_file_items copies the rows in that order, and
 * resort_file_order returns only the positions. The remaining functions map sort types 0 to 5 onto
 * a field, a direction, a settings key and the type that follows a header click.
 */
#include "main/file_list_sort.h"

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "runtime/text.h"

namespace {

// ASCII digits only, so plain_form lets nothing reach two() except '0' to '9'.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// One collator per thread: a collator's compare is not meant for several
// threads at once.
const name_collator& user_collator() {
    // Read once per process on the first call, in the order LC_ALL, LC_COLLATE, LANG; every thread
    // then opens its own collator for this same locale.
    static const std::string locale =
        name_collation_locale(std::getenv("LC_ALL"), std::getenv("LC_COLLATE"), std::getenv("LANG"));
    thread_local const name_collator collator(locale);
    return collator;
}

// A position `at` into the rows, with the key that sort_group fills in: name_key for sort types 0
// and 1, key for all the others.
struct keyed_row {
    int64_t key = 0;
    std::string name_key;
    std::size_t at = 0;
};

// Listing times come as "YYYY-MM-DD hh:mm:ss"; converting each through the
// C library dominates a large sort, so a day's start is converted once and
// the time of day added. Any other form goes through parse_local_time.
class time_keys {
public:
    // With recycle set, every text goes through days_text_to_seconds and the day cache is not
    // used.
    explicit time_keys(bool recycle) : recycle_(recycle) {}

    int64_t operator()(const std::string& text) {
        if (recycle_) return static_cast<int64_t>(days_text_to_seconds(text));
        int hour = 0, minute = 0, second = 0;
        if (!plain_form(text, hour, minute, second)) return parse_local_time(text);
        // Rows of the same day share one conversion of "<day> 00:00:00". A time of 13:05:09 then
        // adds 13*3600 + 5*60 + 9 = 47109 seconds to it.
        std::string day = text.substr(0, 10);
        auto it = day_starts_.find(day);
        if (it == day_starts_.end()) {
            int64_t start = parse_local_time(day + " 00:00:00");
            it = day_starts_.emplace(std::move(day), start).first;
        }
        // A failed day conversion (negative) is cached as well, so each row of that day falls back
        // to converting its whole text.
        if (it->second < 0) return parse_local_time(text);
        return it->second + hour * 3600 + minute * 60 + second;
    }

private:
    // Two digits at `at` and `at + 1`; plain_form has already checked that both are digits.
    static int two(const std::string& t, size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); }

    static bool plain_form(const std::string& t, int& hour, int& minute, int& second) {
        // 'd' stands for any digit and every other character must match exactly, so only
        // 19-character texts qualify.
        static constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
        if (t.size() != shape.size()) return false;
        for (size_t i = 0; i < shape.size(); ++i)
            if (shape[i] == 'd' ? !is_digit(t[i]) : t[i] != shape[i]) return false;
        hour = two(t, 11);
        minute = two(t, 14);
        second = two(t, 17);
        // An hour, minute or second out of range sends the whole text to parse_local_time instead.
        return hour < 24 && minute < 60 && second < 60;
    }

    bool recycle_;
    // Keyed by the first 10 characters. The cache lives only for one sort_group call, because
    // key_of is built per group.
    std::unordered_map<std::string, int64_t> day_starts_;
};

// Sorts one group (positions into rows) by the key of the sort type. Row is
// resource_item or file_sort_row: both carry the fields by the same names.
template <class Row>
void sort_group(std::vector<keyed_row>& group, const std::vector<Row>& rows, int sort_type, bool recycle) {
    // Sort types 0 and 1 use names, 2 and 3 use times, and the rest use sizes. For any type
    // outside 0 to 5, `before` always returns false, so the stable sort keeps the listed order.
    if (sort_type == 0 || sort_type == 1) {
        // One collation key per row: a large sort compares bytes, not names.
        const name_collator& collator = user_collator();
        // Sort keys compare as bytes in collation order. Without a collator the key is the raw
        // name, so the order is plain byte order.
        for (auto& row : group) row.name_key = collator.key(rows[row.at].res_name);
    } else if (sort_type == 2 || sort_type == 3) {
        time_keys key_of(recycle);
        for (auto& row : group) row.key = key_of(rows[row.at].res_update_time);
    } else {
        for (auto& row : group) row.key = rows[row.at].res_size;
    }
    auto before = [sort_type](const keyed_row& a, const keyed_row& b) {
        switch (sort_type) {
            case 0:
                return a.name_key > b.name_key;
            case 1:
                return b.name_key > a.name_key;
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
    // Stable, so rows with equal keys keep their listed order; for example, two files of the same
    // size stay as they came.
    std::stable_sort(group.begin(), group.end(), before);
}

// Special folders in their old order, then the folders sorted, then the
// files sorted, as positions into rows; other kinds of row are left out.
template <class Row>
std::vector<std::size_t> order_of(const std::vector<Row>& rows, int sort_type, int show_type) {
    // Positions of folders with a dir_type other than "0" (such as "1" or "10"). These are never
    // sorted.
    std::vector<std::size_t> special;
    std::vector<keyed_row> folders, files;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (row.res_type == "folder") {
            if (row.dir_type != "0")
                special.push_back(i);
            else
                folders.push_back({0, {}, i});
        } else if (row.res_type == "file") {
            // A row whose res_type is neither "folder" nor "file" is not in the result, so the
            // output can be shorter than the input.
            files.push_back({0, {}, i});
        }
    }
    const bool recycle = show_type == recycle_show_type;
    sort_group(folders, rows, sort_type, recycle);
    sort_group(files, rows, sort_type, recycle);

    std::vector<std::size_t> out;
    out.reserve(special.size() + folders.size() + files.size());
    out.insert(out.end(), special.begin(), special.end());
    for (const auto& row : folders) out.push_back(row.at);
    for (const auto& row : files) out.push_back(row.at);
    return out;
}

}  // namespace

// Takes the first of the three values that is neither null nor empty, then keeps what comes before
// the first '.' or '@'. A value such as ".UTF-8" therefore becomes empty and, like "C" and
// "POSIX", gives "zh".
std::string name_collation_locale(const char* lc_all, const char* lc_collate, const char* lang) {
    std::string name;
    for (const char* value : {lc_all, lc_collate, lang})
        if (value && *value) {
            name = value;
            break;
        }
    // "zh_CN.UTF-8@pinyin": the language and region only.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return "zh";
    return name;
}

// If the named locale cannot be opened, the root collator ("") is tried. Numeric collation puts
// "file2" before "file10". If both opens fail, compare and key fall back to byte order.
name_collator::name_collator(const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    collator_ = ucol_open(locale.c_str(), &status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        collator_ = ucol_open("", &status);
    }
    if (!collator_) return;
    status = U_ZERO_ERROR;
    ucol_setAttribute(collator_, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    // Case does not count; accents still do.
    ucol_setAttribute(collator_, UCOL_STRENGTH, UCOL_SECONDARY, &status);
}

name_collator::~name_collator() {
    if (collator_) ucol_close(collator_);
}

// With no collator, the result is a byte comparison reduced to -1, 0 or 1.
int name_collator::compare(std::string_view a, std::string_view b) const {
    if (!collator_) return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = ucol_strcollUTF8(collator_, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                static_cast<int32_t>(b.size()), &status);
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// Each UTF-8 byte yields at most one UTF-16 unit, so name.size() + 1 units always hold the text. A
// failed conversion makes the key of an empty name.
std::string name_collator::key(std::string_view name) const {
    if (!collator_) return std::string(name);
    // Sort keys are made from UTF-16; ill-formed bytes become U+FFFD.
    std::vector<UChar> text(name.size() + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &length, name.data(),
                         static_cast<int32_t>(name.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) length = 0;
    // First guess: 4 bytes per unit plus 16. If ucol_getSortKey reports a larger size, the buffer
    // is grown to exactly that size and the key is made again.
    std::string out(static_cast<size_t>(length) * 4 + 16, '\0');
    int32_t size = ucol_getSortKey(collator_, text.data(), length, reinterpret_cast<uint8_t*>(out.data()),
                                   static_cast<int32_t>(out.size()));
    if (size > static_cast<int32_t>(out.size())) {
        out.resize(static_cast<size_t>(size));
        size = ucol_getSortKey(collator_, text.data(), length, reinterpret_cast<uint8_t*>(out.data()), size);
    }
    // The key ends in a 0 byte that orders nothing.
    out.resize(size > 0 ? static_cast<size_t>(size) - 1 : 0);
    return out;
}

// Uses the calling thread's collator, so the locale and the numeric, case-blind rules are the same
// as for sorting.
int compare_names_logical(std::string_view a, std::string_view b) {
    return user_collator().compare(a, b);
}

// Copies the kept rows in sorted order; the input is left unchanged.
std::vector<resource_item> resort_file_items(const std::vector<resource_item>& rows, int sort_type,
                                             int show_type) {
    const std::vector<std::size_t> order = order_of(rows, sort_type, show_type);
    std::vector<resource_item> out;
    out.reserve(order.size());
    for (std::size_t at : order) out.push_back(rows[at]);
    return out;
}

// The same order as resort_file_items, but as positions into rows and without copying.
std::vector<std::size_t> resort_file_order(const std::vector<file_sort_row>& rows, int sort_type,
                                           int show_type) {
    return order_of(rows, sort_type, show_type);
}

// Both directions of a field map to the same field; any other type maps to none.
sort_key_field sort_key_of(int sort_type) {
    switch (sort_type) {
        case 0:
        case 1:
            return sort_key_field::name;
        case 2:
        case 3:
            return sort_key_field::update_time;
        case 4:
        case 5:
            return sort_key_field::size;
        default:
            return sort_key_field::none;
    }
}

// A click on a header other than the current sort's gives that field's descending type (0, 2 or
// 5). A second click toggles to the ascending type (1, 3 or 4). Any other header name keeps the
// current type.
int sort_type_after_header_click(std::string_view header, int current) {
    if (header == "headerFileName") return current == 0 ? 1 : 0;
    if (header == "headerFileModifyTime") return current == 2 ? 3 : 2;
    if (header == "headerFileSize") return current == 5 ? 4 : 5;
    return current;
}

// The field's key for every sort type from 0 to 5, and an empty text for anything else.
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

// Matches the comparisons in sort_group: 0, 2 and 5 put larger keys first.
bool sort_descending(int sort_type) {
    return sort_type == 0 || sort_type == 2 || sort_type == 5;
}
