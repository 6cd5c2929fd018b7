/*
 * Holds the small value helpers shared by the kit: rectangle intersection, parsing of attribute
 * text into colours, integer lists, rectangles, sizes and booleans, and stepping through UTF-8
 * text by code point. The parsers never throw; bad input turns into 0, a fallback or false.
 */
#include "uikit/types.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace uikit {

rect rect::intersect(const rect& o) const {
    rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
           std::min(bottom, o.bottom)};
    // Rectangles that do not overlap collapse to an empty one instead of one with negative size.
    // For example, {0,0,10,10} with {20,0,30,10} gives left 20 and right 10, so right becomes 20
    // and the width is 0.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

static std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Input after '#' or "0x" is read as hex, and anything else as decimal. Bad characters, overflow
// or empty input give 0. At most six hex digits gain an opaque alpha, so "#FF0000" becomes
// 0xFFFF0000, while "#80FF0000" keeps its 0x80 alpha. A bare "0x" is not a prefix, so it fails as
// decimal and gives 0.
color parse_color(std::string_view text) {
    text = trim(text);
    int base = 10;
    if (!text.empty() && text.front() == '#') {
        text.remove_prefix(1);
        base = 16;
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    if (base == 16 && text.size() <= 6) value |= 0xFF000000u;
    return value;
}

// Splits on commas. Each part that cannot be read gives 0, and trailing letters are ignored, so
// "1, 2px,x" gives {1, 2, 0}. Empty text still yields one 0.
std::vector<int> parse_ints(std::string_view text) {
    std::vector<int> out;
    while (true) {
        auto comma = text.find(',');
        auto part = trim(text.substr(0, comma));
        int v = 0;
        std::from_chars(part.data(), part.data() + part.size(), v);
        out.push_back(v);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

rect parse_rect(std::string_view text) {
    auto v = parse_ints(text);
    // Missing values are filled with 0 and extra values are dropped.
    v.resize(4, 0);
    return {v[0], v[1], v[2], v[3]};
}

size parse_size(std::string_view text) {
    auto v = parse_ints(text);
    v.resize(2, 0);
    return {v[0], v[1]};
}

bool parse_bool(std::string_view text) {
    text = trim(text);
    // Only these four spellings count as true; anything else, such as "yes", is false.
    return text == "true" || text == "1" || text == "TRUE" || text == "True";
}

int parse_int(std::string_view text, int fallback) {
    text = trim(text);
    int v = fallback;
    // Empty or non-numeric text returns the fallback. Trailing text is accepted, so "12px" gives
    // 12.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc()) return fallback;
    return v;
}

// Counts UTF-16 code units by skipping continuation bytes and counting 2 for each four-byte lead
// (0xF0 and up), which becomes a surrogate pair. For example, "é" (2 bytes) counts 1, and a 4-byte
// emoji counts 2.
std::size_t utf16_length(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

// Steps back to the lead byte of the previous code point. Offset 0 stays 0, and a run of
// continuation bytes with no lead stops at 0.
std::size_t utf8_prev(std::string_view s, std::size_t offset) {
    if (offset == 0) return 0;
    --offset;
    while (offset > 0 && (static_cast<unsigned char>(s[offset]) & 0xC0) == 0x80) --offset;
    return offset;
}

std::size_t utf8_next(std::string_view s, std::size_t offset) {
    // Offsets at or past the end return the size, and otherwise the result is the start of the
    // next code point.
    if (offset >= s.size()) return s.size();
    ++offset;
    while (offset < s.size() && (static_cast<unsigned char>(s[offset]) & 0xC0) == 0x80) ++offset;
    return offset;
}

}  // namespace uikit
