// The picture preview's placement rules: tables of pictures, screens and steps.
#include "dialogs/preview_placement.h"

#include <gtest/gtest.h>

namespace {

using namespace preview_placement;
using change = window_change;

state screen(std::uint32_t area_w, std::uint32_t area_h) {
    state s;
    s.area_w = area_w;
    s.area_h = area_h;
    return s;
}

TEST(preview_placement, showing_fits_the_work_area_and_grows_small_pictures) {
    struct row {
        std::uint32_t w, h, area_w, area_h;
        placement place;
        change window;
    };
    const row rows[] = {
        // Small: both sides grow alike until each is more than a third of the base.
        {100, 100, 1920, 1040, {213, 133, 214, 214}, {change::resize_and_centre, 640, 480}},
        {10, 300, 1920, 1040, {213, 0, 214, 504}, {change::resize_and_centre, 640, 504}},
        {640, 20, 1920, 1040, {0, 159, 781, 161}, {change::resize_and_centre, 781, 480}},
        // Large: fitted by width, then by height, truncating.
        {3000, 2000, 1920, 1040, {0, 0, 1560, 1040}, {change::resize_and_centre, 1560, 1040}},
        {4000, 3000, 1920, 1040, {0, 0, 1386, 1040}, {change::resize_and_centre, 1386, 1040}},
        {800, 600, 1920, 1040, {0, 0, 800, 600}, {change::resize_and_centre, 800, 600}},
    };
    for (const row& r : rows) {
        state s = screen(r.area_w, r.area_h);
        EXPECT_EQ(show(s, r.w, r.h), r.window) << r.w << "x" << r.h;
        EXPECT_EQ(s.place, r.place) << r.w << "x" << r.h;
        EXPECT_EQ(s.drawn_w, r.place.w);
        EXPECT_EQ(s.natural_w, r.w);
        EXPECT_FALSE(s.actual_size);
    }
    state s = screen(1920, 1040);
    EXPECT_EQ(show(s, 0, 0), change{}) << "an empty size places nothing";
}

TEST(preview_placement, zoom_steps_by_a_twentieth_and_stops_at_the_work_area_and_the_margin) {
    state s = screen(1920, 1040);
    show(s, 800, 600);
    // 800 x 600 in an 800 x 600 window: a step is 40 x 30.
    EXPECT_EQ(zoom(s, true, 800, 600), (change{change::resize_and_centre, 840, 630}));
    EXPECT_EQ(s.place, (placement{0, 0, 840, 630}));
    EXPECT_EQ(zoom(s, false, 840, 630), (change{change::resize_and_centre, 800, 600}));
    EXPECT_EQ(s.place, (placement{0, 0, 800, 600}));

    // The window would reach the work area: nothing changes.
    state near = screen(1920, 1040);
    show(near, 1800, 1000);
    const placement before = near.place;
    EXPECT_EQ(zoom(near, true, near.place.w, near.place.h), change{});
    EXPECT_EQ(near.place, before);

    // Out: the picture shrinks, then shrinks inside the window, centred, until
    // it would be no wider than its left margin.
    std::uint32_t ww = 800, wh = 600;
    int steps = 0;
    for (change c; (c = zoom(s, false, ww, wh)).how != change::none;) {
        ww = c.width;
        wh = c.height;
        ++steps;
        ASSERT_GT(static_cast<std::int32_t>(s.place.w), s.place.x);
        ASSERT_LT(steps, 100);
    }
    EXPECT_GT(steps, 4);
    EXPECT_LE(s.place.w, 240u);

    // A grown small picture is already at its margin.
    state small = screen(1920, 1040);
    show(small, 100, 100);
    EXPECT_EQ(zoom(small, false, 640, 480), change{});
    EXPECT_EQ(small.place, (placement{213, 133, 214, 214}));
}

TEST(preview_placement, pictures_of_twenty_pixels_or_less_step_by_a_tenth) {
    state s = screen(1920, 1040);
    show(s, 20, 300);  // grown to 214 x 494
    const placement before = s.place;
    zoom(s, true, 640, 494);
    EXPECT_EQ(s.place.h - before.h, 30u) << "a tenth of the natural 300";
    state tiny = screen(1920, 1040);
    show(tiny, 9, 9);
    const placement grown = tiny.place;
    zoom(tiny, true, 640, 480);
    EXPECT_EQ(tiny.place.w, grown.w) << "a side below 10 steps by 0 pixels";
}

TEST(preview_placement, rotation_swaps_the_sides_and_keeps_the_top_left_corner) {
    state s = screen(1920, 1040);
    s.drawn_w = 346;
    s.drawn_h = 1040;
    s.place = {147, 0, 346, 1040};
    EXPECT_EQ(rotate(s, 640, 1040), (change{change::resize_keep_top_left, 1040, 1040}));
    EXPECT_EQ(s.place, (placement{0, 346, 1040, 347}));
    EXPECT_EQ(s.drawn_w, 1040u);

    // A wide picture turned upright is fitted to the work area's height.
    state wide = screen(1920, 1040);
    wide.drawn_w = 1920;
    wide.drawn_h = 1000;
    EXPECT_EQ(rotate(wide, 1920, 1000), (change{change::resize_keep_top_left, 1920, 1040}));
    EXPECT_EQ(wide.place, (placement{639, 0, 641, 1040})) << "fitted to 541 wide, then grown past a third";
}

TEST(preview_placement, actual_size_cuts_large_pictures_and_panning_reveals_the_rest) {
    state s = screen(1920, 1040);
    show(s, 4000, 3000);
    EXPECT_EQ(show_actual_size(s), (change{change::resize_and_centre, 1920, 1040}));
    EXPECT_TRUE(s.actual_size);
    EXPECT_EQ(s.place, (placement{0, 0, 4000, 3000}));

    // Without the button down, or before the first point, nothing pans.
    EXPECT_FALSE(pan(s, 500, 500, false, 1920, 1040));
    EXPECT_TRUE(pan(s, 500, 500, true, 1920, 1040)) << "the first step only records the point";
    EXPECT_EQ(s.place, (placement{0, 0, 4000, 3000}));
    EXPECT_TRUE(pan(s, 501, 499, true, 1920, 1040)) << "a jitter of one pixel is ignored";
    EXPECT_EQ(s.last_x, 500);

    // Dragging left and up moves the picture by the drag.
    EXPECT_TRUE(pan(s, 400, 450, true, 1920, 1040));
    EXPECT_EQ(s.place.x, -100);
    EXPECT_EQ(s.place.y, -50);
    EXPECT_EQ(s.drawn_w, 4000u) << "panning keeps the drawn size";
    // Dragging right past the left edge snaps to x = 0 at the natural width.
    EXPECT_TRUE(pan(s, 700, 450, true, 1920, 1040));
    EXPECT_EQ(s.place.x, 0);
    EXPECT_EQ(s.place.w, 4000u);

    // Panning stops at the margin: at most half of what the window cuts off.
    for (int i = 0; i < 40; ++i) pan(s, 700 - 100 * (i + 1), 450, true, 1920, 1040);
    EXPECT_GT(s.place.x, -static_cast<std::int32_t>((4000 - 1920) / 2));

    // Any other placement leaves actual-size mode, and panning with it.
    zoom(s, false, 1920, 1040);
    EXPECT_FALSE(s.actual_size);
    EXPECT_FALSE(pan(s, 10, 10, true, 1920, 1040));
}

TEST(preview_placement, the_work_area_view_stretches_and_still_moves_the_window_without_a_picture) {
    state s = screen(1920, 1040);
    show(s, 300, 900);
    EXPECT_EQ(fill_work_area(s), (change{change::cover_work_area, 1920, 1040}));
    EXPECT_EQ(s.place, (placement{0, 0, 1920, 1040}));

    state empty = screen(1920, 1040);
    EXPECT_EQ(fill_work_area(empty), (change{change::cover_work_area, 1920, 1040}));
    EXPECT_EQ(empty.place, placement{});
    EXPECT_EQ(show_actual_size(empty), change{}) << "no natural size, no actual size";
}

TEST(preview_placement, only_layouts_labels_and_texts_drag) {
    for (const char* kind : {"Control", "Text", "Label", "Container", "HorizontalLayout", "VerticalLayout",
                             "TabLayout", "ChildLayout", "DialogLayout"})
        EXPECT_TRUE(is_passive_control(kind)) << kind;
    for (const char* kind : {"Button", "Option", "Edit", "List", "", "AnimatedPicture"})
        EXPECT_FALSE(is_passive_control(kind)) << kind;
}

}  // namespace
