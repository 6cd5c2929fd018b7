/*
 * Converts text between UTF-8, UTF-16 and a configured code page, and parses and formats numbers,
 * byte sizes, day counts and local times. The converters return an empty string on malformed input
 * rather than a partial result. The counting functions instead treat a bad byte as one unit and
 * keep going. decode_utf8 is the shared validator: it rejects overlong forms, surrogates and
 * values above U+10FFFF.
 */
#include "runtime/text.h"

#include "runtime/settings.h"

#include <iconv.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Decodes one UTF-8 sequence at text[i]; returns false on a malformed one.
bool decode_utf8(std::string_view text, std::size_t& i, char32_t& cp) {
    // The caller must ensure i < text.size(); the lead byte fixes how many continuation bytes
    // follow.
    const auto b0 = static_cast<unsigned char>(text[i]);
    int extra = 0;
    if (b0 < 0x80) {
        cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        cp = b0 & 0x1F;
        extra = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
        cp = b0 & 0x0F;
        extra = 2;
    } else if ((b0 & 0xF8) == 0xF0) {
        cp = b0 & 0x07;
        extra = 3;
    } else {
        return false;
    }
    // Rejects a sequence whose last byte would lie past the end of the text.
    if (extra > 0 && i + extra >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, such as C0 80 decoding to 0 below 0x80, plus surrogates and values
    // above U+10FFFF. i moves past the sequence only on success.
    static const char32_t min_for_length[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_for_length[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
    return true;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool local_tm(std::time_t t, std::tm& out) {
    return localtime_r(&t, &out) != nullptr;
}

std::string format_tm(const std::tm& tm) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace

// Characters above U+FFFF become surrogate pairs. For example, U+1F600 gives 0xF600 after
// subtracting 0x10000, so D800+0x3D = D83D and DC00+0x200 = DE00. Any malformed byte makes the
// whole result empty.
std::u16string utf8_to_wide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        if (!decode_utf8(text, i, cp)) return {};
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string wide_to_utf8(std::u16string_view text) {
    std::string out;
    // Three bytes per unit is enough: a BMP character needs at most 3, and a pair of two units
    // needs 4.
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate must be followed by a low one; an unpaired high or a lone low surrogate
        // makes the whole result empty.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return {};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return {};
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string utf8_to_code_page(std::string_view text, const std::string& code_page) {
    if (text.empty()) return {};
    // iconv_open takes the target encoding first; an unknown code page gives an empty result.
    iconv_t cd = iconv_open(code_page.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out;
    // Convert one character at a time so that an unmappable one becomes "?",
    // as the Windows conversion does, instead of failing the whole text.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        char32_t cp = 0;
        if (!decode_utf8(text, i, cp)) {
            iconv_close(cd);
            return {};
        }
        char in_buf[4];
        std::size_t in_len = i - start;
        // in_len is at most 4, since decode_utf8 accepts sequences of 1 to 4 bytes.
        text.copy(in_buf, in_len, start);
        char out_buf[16];
        char* in_ptr = in_buf;
        char* out_ptr = out_buf;
        std::size_t out_left = sizeof out_buf;
        if (iconv(cd, &in_ptr, &in_len, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
            // Resets the converter state after a failed character so the next one starts clean.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out.push_back('?');
        } else {
            // The bytes produced are the buffer size minus the room left.
            out.append(out_buf, sizeof out_buf - out_left);
        }
    }
    iconv_close(cd);
    return out;
}

std::string utf8_to_ansi(std::string_view text) {
    return utf8_to_code_page(text, settings().ansi_code_page);
}

std::string wide_to_ansi(std::u16string_view text) {
    return utf8_to_ansi(wide_to_utf8(text));
}

// A null pointer yields an empty string.
std::string make_wstring(const char* text) {
    return text ? std::string(text) : std::string();
}

// Counts the UTF-16 units the text would need; for example, "a" plus an emoji counts 3.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        if (!decode_utf8(text, i, cp)) {
            ++i;  // count a stray byte as one unit rather than giving up
            ++units;
            continue;
        }
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

// Doubles each '<' and '{' and leaves every other character as is, so "a<b{" becomes "a<<b{{".
std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '<' || c == '{') out += c;
    }
    return out;
}

// Keeps letters, digits, "-_.~" and any byte in also_keep; every other byte becomes %XX in
// uppercase hex. For example, a space becomes %20 and UTF-8 C3 A9 becomes %C3%A9.
std::string url_encode(std::string_view text, std::string_view also_keep) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~' ||
            also_keep.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

uint32_t wstring_to_uint(const std::string& text) {
    if (text.empty()) return 0;
    // The 32-bit conversion: a magnitude beyond 32 bits saturates, and a
    // leading "-" negates in 32 bits.
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // No digit after the optional spaces and sign gives 0; parsing stops at the first non-digit,
    // so "  42abc" gives 42.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
    uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checking after each digit keeps the 64-bit value small enough never to overflow.
        // "5000000000" gives 0xFFFFFFFF, and "-1" also gives 0xFFFFFFFF through the 32-bit
        // negation.
        if (magnitude > 0xFFFFFFFFULL) return 0xFFFFFFFFU;
    }
    const auto value = static_cast<uint32_t>(magnitude);
    return negative ? 0U - value : value;
}

int64_t wstring_to_int64(const std::string& text) {
    if (text.empty()) return 0;
    return std::strtoll(text.c_str(), nullptr, 10);
}

uint64_t wstring_to_uint64(const std::string& text) {
    if (text.empty()) return 0;
    return std::strtoull(text.c_str(), nullptr, 10);
}

std::string int_to_wstring(int32_t value) {
    return std::to_string(value);
}

std::string int64_to_wstring(int64_t value) {
    return std::to_string(value);
}

// Divides by 1024 up to four times, so 1536 gives "1.50 KB". Anything beyond gives TB, for example
// "2048.00 TB".
std::string format_size(uint64_t bytes) {
    if (bytes == 0) return "0 B";
    static const char* const units[] = {" B", " KB", " MB", " GB", " TB"};
    double value = static_cast<double>(bytes);
    int divisions = 0;
    while (value >= 1024.0 && divisions < 4) {
        value /= 1024.0;
        ++divisions;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f%s", value, units[divisions]);
    return buf;
}

// Whole days plus one, followed by the day suffix: 1 ms gives 1, and exactly 86400000 ms gives 2.
std::string days_text(uint64_t milliseconds) {
    if (milliseconds == 0) return "-";
    return std::to_string(milliseconds / 86400000ULL + 1) + "天";
}

uint64_t days_text_to_seconds(const std::string& text) {
    if (text == "-") return 0;
    // The number parse stops at the suffix, so "3" plus the suffix gives 259200. "-" gives 0.
    return wstring_to_uint64(text) * 86400ULL;
}

std::string now_text() {
    std::tm tm{};
    if (!local_tm(std::time(nullptr), tm)) return {};
    return format_tm(tm);
}

std::string format_local_time(int64_t seconds_since_epoch) {
    std::tm tm{};
    if (!local_tm(static_cast<std::time_t>(seconds_since_epoch), tm)) return {};
    return format_tm(tm);
}

// Expects "YYYY-MM-DD HH:MM:SS" and returns -1 when the pieces do not split into a date part and a
// time part of three fields each. tm_isdst = 0 makes mktime read the time as standard time. mktime
// also normalizes out-of-range fields and returns -1 itself on failure.
int64_t parse_local_time(const std::string& text) {
    std::vector<std::string> halves, date, time;
    split_wstring(text, ' ', halves);
    if (halves.size() != 2) return -1;
    split_wstring(halves[0], '-', date);
    split_wstring(halves[1], ':', time);
    if (date.size() != 3 || time.size() != 3) return -1;
    std::tm tm{};
    tm.tm_year = static_cast<int>(wstring_to_uint(date[0])) - 1900;
    tm.tm_mon = static_cast<int>(wstring_to_uint(date[1])) - 1;
    tm.tm_mday = static_cast<int>(wstring_to_uint(date[2]));
    tm.tm_hour = static_cast<int>(wstring_to_uint(time[0]));
    tm.tm_min = static_cast<int>(wstring_to_uint(time[1]));
    tm.tm_sec = static_cast<int>(wstring_to_uint(time[2]));
    tm.tm_isdst = 0;
    return static_cast<int64_t>(std::mktime(&tm));
}

std::string get_current_year_text() {
    std::tm tm{};
    if (!local_tm(std::time(nullptr), tm)) return {};
    return std::to_string(tm.tm_year + 1900);
}

// Appends to out without clearing it. Empty pieces between delimiters are dropped, but a trailing
// one is kept, so "a,,b," adds "a", "b" and "". Empty text adds nothing.
void split_wstring(const std::string& text, char delimiter, std::vector<std::string>& out) {
    if (text.empty()) return;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = text.find(delimiter, start);
        if (pos == std::string::npos) {
            out.push_back(text.substr(start));  // the last piece, even when empty
            return;
        }
        if (pos > start) out.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

// Removes the six ASCII whitespace characters from both ends; an all-space string becomes empty.
void trim_whitespace(std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size() && is_space(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && is_space(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
}

// A character below U+0100 counts 1 and one from U+0100 up counts 2; a bad byte also counts 2.
std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        if (!decode_utf8(text, i, cp)) {
            ++i;
            width += 2;
            continue;
        }
        // A supplementary character is two UTF-16 units, each 256 or more.
        width += cp >= 0x10000 ? 4 : (cp >= 256 ? 2 : 1);
    }
    return width;
}
