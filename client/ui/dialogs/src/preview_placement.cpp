/*
 * Works out the preview's picture size, offset and window size, with no UI calls. state holds the
 * picture's natural size, the base size (the smallest window), the work area, the current
 * placement, the last drawn size and the last drag point. show fits a new picture, zoom steps by a
 * share of the natural size, show_actual_size and fill_work_area set fixed sizes, rotate swaps the
 * drawn axes, and pan moves a picture shown at actual size. Each function except pan and
 * is_passive_control returns a window_change that tells the caller how to resize the window.
 */
#include "dialogs/preview_placement.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>

namespace preview_placement {

namespace {

using u32 = std::uint32_t;
using i32 = std::int32_t;

// Rounds down: 1000 at ratio 0.333 gives 333.
u32 scaled(u32 value, double ratio) {
    return static_cast<u32>(std::floor(static_cast<double>(value) * ratio));
}

// drawn_w and drawn_h keep the last placed size, which rotate reads with the axes swapped.
void set_placement(state& s, placement p) {
    s.place = p;
    s.drawn_w = p.w;
    s.drawn_h = p.h;
}

// One axis of a panning step (the table of the horizontal step; the vertical
// one is the same with the other axis' values).
void pan_axis(i32 d, i32& pos, u32& size, u32 natural, u32 window) {
    // Panning on an axis happens only when the picture is larger than the window; margin is half
    // the overflow. For natural 1000 and window 600, margin is 200, so pos -100 with d -50 moves
    // to -150, but pos -180 with d -50 would stay.
    if (natural <= window) return;
    const i32 margin = static_cast<i32>((natural - window) >> 1);
    if (d < 0) {
        if (pos < 0) {
            const i32 t = pos + d;
            if (-t < margin) {
                pos = t;
                // Adding the negative step shrinks size, capped at the natural size.
                size = std::min(static_cast<u32>(static_cast<i32>(size) + d), natural);
            }
        } else {
            pos += d;
            size = std::min(static_cast<u32>(static_cast<i32>(size) + d), natural);
        }
    } else if (pos < 0) {
        const i32 t = pos + d;
        if (t > 0) {
            // A move that would pass 0 snaps back to the edge at full natural size.
            pos = 0;
            size = natural;
        } else if (-t < margin) {
            pos = t;
            size = static_cast<u32>(static_cast<i32>(size) + d);
        }
    }
}

}  // namespace

placement grow_small(u32 w, u32 h, u32 base_w, u32 base_h) {
    if (w < base_w)
        while (((base_w - w) >> 1) >= w) ++w, ++h;
    if (h < base_h)
        while (((base_h - h) >> 1) >= h) ++w, ++h;
    placement p;
    p.w = w;
    p.h = h;
    p.x = w < base_w ? static_cast<i32>((base_w - w) >> 1) : 0;
    p.y = h < base_h ? static_cast<i32>((base_h - h) >> 1) : 0;
    return p;
}

window_change show(state& s, u32 w, u32 h) {
    s.natural_w = w;
    s.natural_h = h;
    if (w > s.area_w && w > 0) {
        // Fitting keeps the aspect ratio. 3000x2000 in a 1920x1040 area first becomes 1920x1280,
        // and the height pass then gives 1560x1040.
        const double r = static_cast<double>(s.area_w) / w;
        w = scaled(w, r);
        h = scaled(h, r);
    }
    if (h > s.area_h && h > 0) {
        const double r = static_cast<double>(s.area_h) / h;
        h = scaled(h, r);
        w = scaled(w, r);
    }
    // A zero size, from the input or from rounding, leaves the state unchanged and returns no
    // window change.
    if (w == 0 || h == 0) return {};
    s.actual_size = false;
    set_placement(s, grow_small(w, h, s.base_w, s.base_h));
    window_change c;
    c.how = window_change::resize_and_centre;
    // The window is kept between the base size and the work area.
    c.width = std::max(s.base_w, std::min(s.place.w, s.area_w));
    c.height = std::max(s.base_h, std::min(s.place.h, s.area_h));
    return c;
}

window_change zoom(state& s, bool in, u32 window_w, u32 window_h) {
    // A picture with a side of 20 or less steps by 10% of its natural size, any other by 5%. A
    // 2000 px width steps by 100.
    const bool small = !(s.natural_w > 20 && s.natural_h > 20);
    const double part = small ? 0.1 : 0.05;
    const u32 sx = scaled(s.natural_w, part);
    const u32 sy = scaled(s.natural_h, part);
    const u32 w = s.place.w;
    const u32 h = s.place.h;
    u32 nw, nh, ww, wh, dw, dh;
    i32 x, y;
    if (in) {
        // Zooming in is refused once the window would reach the work area on either axis.
        if (window_w + sx >= s.area_w || window_h + sy >= s.area_h) return {};
        nh = h + sy;
        // The window grows only after the picture has reached the base size on that axis.
        wh = nh >= s.base_h ? window_h + sy : window_h;
        nw = w + sx;
        ww = nw >= s.base_w ? window_w + sx : window_w;
        // The picture is centred while the gap is larger than one step; otherwise it fills the
        // window.
        if (nw + sx < ww) {
            x = static_cast<i32>((ww - nw) >> 1);
            dw = nw;
        } else {
            x = 0;
            dw = ww;
        }
        if (nh + sy < wh) {
            y = static_cast<i32>((wh - nh) >> 1);
            dh = nh;
        } else {
            y = 0;
            dh = wh;
        }
    } else {
        // The differences wrap around below zero, as unsigned sizes do.
        if (h - sy >= s.base_h) {
            nh = h - sy;
            wh = nh;
        } else {
            // Below the base, the picture shrinks by at most its excess over the natural size, and
            // the window keeps its size.
            nh = h - std::min(h - s.natural_h, sy);
            wh = window_h;
        }
        if (w - sx >= s.base_w) {
            nw = w - sx;
            ww = nw;
        } else {
            nw = w - std::min(w - s.natural_w, sx);
            ww = window_w;
        }
        if (nw - sx < ww) {
            x = static_cast<i32>((ww - nw) >> 1);
            dw = nw;
        } else {
            x = 0;
            dw = ww;
        }
        if (nh - sy < wh) {
            y = static_cast<i32>((wh - nh) >> 1);
            dh = nh;
        } else {
            y = 0;
            dh = wh;
        }
    }
    // A drawn size no larger than its offset is rejected, and the state stays unchanged.
    if (static_cast<i32>(dw) <= x || static_cast<i32>(dh) <= y) return {};
    s.actual_size = false;
    set_placement(s, {x, y, dw, dh});
    return {window_change::resize_and_centre, ww, wh};
}

window_change show_actual_size(state& s) {
    // With no picture size known, nothing changes.
    if (s.natural_w == 0 || s.natural_h == 0) return {};
    const placement p = grow_small(s.natural_w, s.natural_h, s.base_w, s.base_h);
    s.actual_size = true;
    set_placement(s, p);
    // The window is the grown picture size, at least the base and at most the work area.
    return {window_change::resize_and_centre, std::min(s.area_w, std::max(p.w, s.base_w)),
            std::min(s.area_h, std::max(p.h, s.base_h))};
}

window_change fill_work_area(state& s) {
    // With no picture size known, only the window is told to cover the work area, and the
    // placement stays as it was.
    if (s.natural_w != 0 && s.natural_h != 0) {
        s.actual_size = false;
        set_placement(s, {0, 0, s.area_w, s.area_h});
    }
    return {window_change::cover_work_area, s.area_w, s.area_h};
}

window_change rotate(state& s, u32 window_w, u32 window_h) {
    u32 w = s.drawn_h;
    u32 h = s.drawn_w;
    // Like show, this fits the turned picture into the area, but it sets the fitted side exactly
    // to the area size.
    if (w >= s.area_w && w > 0) {
        const double r = static_cast<double>(s.area_w) / w;
        h = scaled(h, r);
        w = s.area_w;
    }
    if (h >= s.area_h && h > 0) {
        const double r = static_cast<double>(s.area_h) / h;
        w = scaled(w, r);
        h = s.area_h;
    }
    i32 x, y;
    u32 vw, vh;
    if (window_w < w) {
        x = 0;
        vw = w;
    } else {
        vw = window_w;
        while (((window_w - w) >> 1) >= w) ++w;
        x = static_cast<i32>((window_w - w) >> 1);
    }
    if (window_h < h) {
        y = 0;
        vh = h;
    } else {
        vh = window_h;
        while (((window_h - h) >> 1) >= h) ++h;
        y = static_cast<i32>((window_h - h) >> 1);
    }
    s.actual_size = false;
    set_placement(s, {x, y, w, h});
    // The window is resized in place, without re-centring.
    return {window_change::resize_keep_top_left, vw, vh};
}

bool pan(state& s, i32 px, i32 py, bool left_button_down, u32 window_w, u32 window_h) {
    // Only a picture at actual size pans. Releasing the button forgets the drag point.
    if (!s.actual_size) return false;
    if (!left_button_down) {
        s.last_x = s.last_y = 0;
        return false;
    }
    // Panning goes on only while the window's width or height equals the work area's.
    if (window_w != s.area_w && window_h != s.area_h) {
        s.last_x = s.last_y = 0;
        return false;
    }
    // The first point after a press is only recorded. A coordinate of 0 also counts as no point
    // yet.
    if (s.last_x == 0 || s.last_y == 0) {
        s.last_x = px;
        s.last_y = py;
        return true;
    }
    const i32 dx = px - s.last_x;
    const i32 dy = py - s.last_y;
    // Moves of one pixel or less on both axes are ignored, and the last point stays, so small
    // moves add up.
    if (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1) return true;
    i32 x = s.place.x, y = s.place.y;
    u32 w = s.place.w, h = s.place.h;
    pan_axis(dx, x, w, s.natural_w, window_w);
    pan_axis(dy, y, h, s.natural_h, window_h);
    // A step that would drag the picture's right edge inside the window is refused, and the state
    // stays unchanged.
    if (x < 0 && static_cast<std::int64_t>(-x) > static_cast<std::int64_t>(s.natural_w) - window_w)
        return false;
    s.place = {x, y, w, h};
    s.last_x = px;
    s.last_y = py;
    return true;
}

bool is_passive_control(std::string_view kind) {
    static const std::array<std::string_view, 9> passive = {
        "controlui",        "textui",      "labelui",       "containerui",   "horizontallayoutui",
        "verticallayoutui", "tablayoutui", "childlayoutui", "dialoglayoutui"};
    // The kind is lowercased and given "ui", so "Label" matches "labelui".
    std::string name(kind);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    name += "ui";
    return std::find(passive.begin(), passive.end(), name) != passive.end();
}

}  // namespace preview_placement
