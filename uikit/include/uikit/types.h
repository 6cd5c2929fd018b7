// Geometry, colours and the small text formats the skins use for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace uikit {

struct point {
    int x = 0;
    int y = 0;
    bool operator==(const point&) const = default;
};

struct size {
    int width = 0;
    int height = 0;
    bool operator==(const size&) const = default;
};

// Edges of a rectangle, as the skins write them: "left,top,right,bottom".
struct rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    point center() const { return {(left + right) / 2, (top + bottom) / 2}; }
    rect intersect(const rect& o) const;
    rect offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    bool operator==(const rect&) const = default;
};

// 0xAARRGGBB; alpha 0 with every other bit 0 means "no colour".
using color = std::uint32_t;

// "#AARRGGBB", "#RRGGBB" (opaque), "0xAARRGGBB" or a decimal number; 0 when unreadable.
color parse_color(std::string_view text);
// "l,t,r,b"; missing parts stay 0.
rect parse_rect(std::string_view text);
// "w,h"
size parse_size(std::string_view text);
// Integers separated by ",", missing parts 0.
std::vector<int> parse_ints(std::string_view text);
bool parse_bool(std::string_view text);
int parse_int(std::string_view text, int fallback = 0);

// Process-wide text helpers the kit needs without knowing the client.
std::size_t utf16_length(std::string_view utf8);
// Byte offset of the code point boundary before/after `offset`.
std::size_t utf8_prev(std::string_view text, std::size_t offset);
std::size_t utf8_next(std::string_view text, std::size_t offset);

}  // namespace uikit
