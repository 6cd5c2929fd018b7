// Where the picture preview draws its picture and how large its window is:
// showing a picture (fitted to the screen's work area, small pictures grown),
// zoom steps, the actual size with panning by dragging, stretching over the
// work area, and quarter turns. Pure arithmetic on unsigned 32-bit sizes, so
// the window can call it from any thread and tests can check every rule.
#pragma once

#include <cstdint>
#include <string_view>

namespace preview_placement {

struct placement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool operator==(const placement&) const = default;
};

// What the window must do with itself after an operation.
struct window_change {
    enum how_t { none, resize_and_centre, resize_keep_top_left, cover_work_area };
    how_t how = none;
    std::uint32_t width = 0;  // client size
    std::uint32_t height = 0;
    bool operator==(const window_change&) const = default;
};

struct state {
    std::uint32_t base_w = 640, base_h = 480;  // the layout's size
    std::uint32_t area_w = 0, area_h = 0;      // the work area
    std::uint32_t natural_w = 0, natural_h = 0;
    placement place;
    std::uint32_t drawn_w = 0, drawn_h = 0;
    bool actual_size = false;
    std::int32_t last_x = 0, last_y = 0;  // previous panning point; 0, 0 when none
};

// Small pictures grow until each side is more than the margins beside it;
// both sides grow alike. Gives the centring offsets too.
placement grow_small(std::uint32_t w, std::uint32_t h, std::uint32_t base_w, std::uint32_t base_h);

// A picture of w x h was loaded (the failure picture's size when the file was
// unreadable): the placement and the window for it. Nothing when a side is 0.
window_change show(state& s, std::uint32_t w, std::uint32_t h);

// One zoom step in or out for a window of window_w x window_h.
window_change zoom(state& s, bool in, std::uint32_t window_w, std::uint32_t window_h);

// The natural size, grown when small; larger pictures are cut by the window.
window_change show_actual_size(state& s);

// The picture stretched over the whole work area.
window_change fill_work_area(state& s);

// A quarter turn anticlockwise: the drawn sides swap and the window follows.
window_change rotate(state& s, std::uint32_t window_w, std::uint32_t window_h);

// One step of a drag at the client point; true when the drag pans the picture
// (the window must not move), false when it drags the window.
bool pan(state& s, std::int32_t x, std::int32_t y, bool left_button_down, std::uint32_t window_w,
         std::uint32_t window_h);

// Controls under which a press drags (the window, or the picture when panning):
// layouts, labels and texts; never buttons.
bool is_passive_control(std::string_view kind);

}  // namespace preview_placement
