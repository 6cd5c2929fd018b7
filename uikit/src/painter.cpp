/*
 * Draws with cairo and lays out text with Pango. Colours are packed 0xAARRGGBB values, and painter
 * fills and outlines rounded rectangles, draws images with optional nine-slice scaling, and draws
 * plain and rich text within a stack of clip rectangles. All Pango work uses one shared font map
 * under text_mutex(). make_layout builds a layout from a font table entry and alignment bits, and
 * text_origin places it inside a rectangle. The free measuring functions lay text out on a 1x1
 * scratch surface under the same lock.
 */
#include "painter.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "uikit/image.h"
#include "uikit/window.h"

namespace uikit {

// Alpha is the top byte. For example, 0xFF0000FF is opaque blue: red 0, green 0, blue 255.
void set_source_color(cairo_t* cr, color c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          ((c >> 24) & 0xFF) / 255.0);
}

PangoFontDescription* make_font_description(const font_info& info) {
    auto* d = pango_font_description_new();
    pango_font_description_set_family(d, map_font_face(info.face).c_str());
    // The size is absolute in pixels, and sizes below 1 become 1. Underline is not part of a
    // description and is added as an attribute instead.
    pango_font_description_set_absolute_size(d, std::max(info.size, 1) * PANGO_SCALE);
    pango_font_description_set_weight(d, info.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, info.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

namespace {

// Every thread lays out text with one font map, so that a font file is opened
// (and its pages made resident) once and not once per thread that measures.
// Pango's font maps are not thread-safe: all use of it and of the layouts made
// from it holds text_mutex().
// (Never destroyed: workers may still measure while the program ends.)
std::mutex& text_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

PangoFontMap* shared_font_map() {
    // Created on first use and never freed.
    static PangoFontMap* map = pango_cairo_font_map_new();
    return map;
}

// A layout of the shared font map for drawing on (or measuring with) cr.
PangoLayout* new_layout(cairo_t* cr) {
    auto* context = pango_font_map_create_context(shared_font_map());
    // The layout holds its own reference to the context, so the local reference is dropped right
    // away.
    pango_cairo_update_context(cr, context);
    auto* layout = pango_layout_new(context);
    g_object_unref(context);
    return layout;
}

void path_round_rect(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
    // Any radius of 0 or less gives a plain rectangle, and each radius is capped at half the side.
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    cairo_save(cr);
    cairo_new_sub_path(cr);
    // Each corner is a unit arc scaled into an ellipse. The path is not part of the state that
    // cairo_save keeps, so it survives the restore while the scale does not.
    auto corner = [&](double cx, double cy, double a1, double a2) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, a1, a2);
        cairo_restore(cr);
    };
    // The corners are drawn clockwise, starting at the top right.
    corner(x + w - rx, y + ry, -M_PI / 2, 0);
    corner(x + w - rx, y + h - ry, 0, M_PI / 2);
    corner(x + rx, y + h - ry, M_PI / 2, M_PI);
    corner(x + rx, y + ry, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_restore(cr);
}

PangoLayout* make_layout(cairo_t* cr, const font_table& fonts, int font, std::string_view text, rect area,
                         unsigned style) {
    // The caller owns the returned layout and must unref it. text_mutex() must be held because the
    // layout uses the shared font map.
    auto* layout = new_layout(cr);
    auto* desc = make_font_description(fonts.get(font));
    pango_layout_set_font_description(layout, desc);
    const auto& info = fonts.get(font);
    if (info.underline) {
        auto* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_font_description_free(desc);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    // A single line with no ellipsis gets no width, so it never wraps and Pango does not align it
    // horizontally. Otherwise the width is the area's width, at least 1, and Pango wraps or
    // ellipsizes and aligns within it.
    bool single = (style & align_singleline) && !(style & align_wordbreak);
    if (!single || (style & align_end_ellipsis)) {
        pango_layout_set_width(layout, std::max(area.width(), 1) * PANGO_SCALE);
        if (single) {
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            pango_layout_set_single_paragraph_mode(layout, TRUE);
        } else {
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        }
        pango_layout_set_alignment(layout, (style & align_center)  ? PANGO_ALIGN_CENTER
                                           : (style & align_right) ? PANGO_ALIGN_RIGHT
                                                                   : PANGO_ALIGN_LEFT);
    } else {
        pango_layout_set_single_paragraph_mode(layout, TRUE);
    }
    return layout;
}

// Top-left where a laid-out text goes inside `area` for the alignment bits.
point text_origin(PangoLayout* layout, rect area, unsigned style) {
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    int x = area.left, y = area.top;
    // A negative width means none was set, so horizontal alignment is done here. With a width,
    // Pango has already aligned the text. For vertical centring, an area 20 high with text 14 high
    // moves y down by 3.
    if (pango_layout_get_width(layout) < 0) {
        if (style & align_center)
            x += (area.width() - logical.width) / 2;
        else if (style & align_right)
            x += area.width() - logical.width;
    }
    if (style & align_vcenter)
        y += (area.height() - logical.height) / 2;
    else if (style & align_bottom)
        y += area.height() - logical.height;
    return {x, y};
}

}  // namespace

void painter::push_clip(rect r) {
    // Each new clip is intersected with the current one, so nested clips only shrink. Each push is
    // a cairo_save that pop_clip's cairo_restore matches.
    if (!clips_.empty()) r = r.intersect(clips_.back());
    clips_.push_back(r);
    cairo_save(cr_);
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    cairo_clip(cr_);
}

void painter::pop_clip() {
    // A pop with no clip left is ignored.
    if (clips_.empty()) return;
    clips_.pop_back();
    cairo_restore(cr_);
}

bool painter::visible(rect r) const {
    return clips_.empty() || !r.intersect(clips_.back()).empty();
}

void painter::fill(rect r, color c, size round) {
    // Fully transparent colours and empty rectangles draw nothing. round holds corner diameters,
    // which are halved into radii.
    if ((c >> 24) == 0 || r.empty()) return;
    set_source_color(cr_, c);
    path_round_rect(cr_, r.left, r.top, r.width(), r.height(), round.width / 2.0, round.height / 2.0);
    cairo_fill(cr_);
}

void painter::border(rect r, color c, int width, size round) {
    if ((c >> 24) == 0 || width <= 0 || r.empty()) return;
    set_source_color(cr_, c);
    cairo_set_line_width(cr_, width);
    // The stroke is centred on the path, so the path is inset by half the width to keep the whole
    // border inside r. With width 2 and r = {0,0,10,10}, the path starts at (1,1) and is 8x8.
    double h = width / 2.0;
    path_round_rect(cr_, r.left + h, r.top + h, r.width() - width, r.height() - width, round.width / 2.0,
                    round.height / 2.0);
    cairo_stroke(cr_);
}

bool painter::draw_image(std::string_view text, rect ctl) {
    if (text.empty() || !window_) return false;
    auto ref = image_ref::parse(text);
    // A mask value becomes part of the load key, so masked and unmasked copies load separately.
    auto img = window_->load_image(ref.file + (ref.mask ? "|mask=" + std::to_string(ref.mask) : ""));
    if (!img) return false;
    // The source rectangle is clipped to the image, and a given destination is placed relative to
    // ctl.
    rect src = ref.source.empty() ? rect{0, 0, img->width(), img->height()} : ref.source;
    src = src.intersect({0, 0, img->width(), img->height()});
    rect dst = ref.dest.empty() ? ctl : ref.dest.offset(ctl.left, ctl.top);
    // Returns false only when nothing could be loaded; empty source or destination areas still
    // return true.
    if (src.empty() || dst.empty()) return true;
    double alpha = std::clamp(ref.fade, 0, 255) / 255.0;
    // Copies one source rectangle into one destination. It stretches unless the image is tiled,
    // and PAD repeats edge pixels so stretched edges do not blend with transparency.
    auto slice = [&](rect s, rect d) {
        if (s.empty() || d.empty()) return;
        auto* sub = cairo_surface_create_for_rectangle(img->surface(), s.left, s.top, s.width(), s.height());
        cairo_save(cr_);
        cairo_rectangle(cr_, d.left, d.top, d.width(), d.height());
        cairo_clip(cr_);
        cairo_translate(cr_, d.left, d.top);
        bool tiled = ref.xtiled || ref.ytiled;
        if (!tiled)
            cairo_scale(cr_, static_cast<double>(d.width()) / s.width(),
                        static_cast<double>(d.height()) / s.height());
        cairo_set_source_surface(cr_, sub, 0, 0);
        auto* pat = cairo_get_source(cr_);
        cairo_pattern_set_extend(pat, tiled ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
        // At 1:1 size, nearest filtering keeps pixels sharp.
        if (!tiled && d.width() == s.width() && d.height() == s.height())
            cairo_pattern_set_filter(pat, CAIRO_FILTER_NEAREST);
        cairo_paint_with_alpha(cr_, alpha);
        cairo_restore(cr_);
        cairo_surface_destroy(sub);
    };
    const rect& c = ref.corner;
    // An all-zero corner rectangle means a single stretched slice.
    if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
        slice(src, dst);
        return true;
    }
    // Nine-slice: corners keep their size and the middle bands stretch. For a 30-wide source with
    // corners of 5 and a 100-wide destination, columns 0-5, 5-25 and 25-30 map to 0-5, 5-95 and
    // 95-100.
    int sx[4] = {src.left, src.left + c.left, src.right - c.right, src.right};
    int sy[4] = {src.top, src.top + c.top, src.bottom - c.bottom, src.bottom};
    int dx[4] = {dst.left, dst.left + c.left, dst.right - c.right, dst.right};
    int dy[4] = {dst.top, dst.top + c.top, dst.bottom - c.bottom, dst.bottom};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            // With hole set, the centre cell is skipped.
            if (ref.hole && i == 1 && j == 1) continue;
            slice({sx[i], sy[j], sx[i + 1], sy[j + 1]}, {dx[i], dy[j], dx[i + 1], dy[j + 1]});
        }
    return true;
}

void painter::draw_text(std::string_view text, rect area, int font, color c, unsigned style) {
    // Skips empty text, an empty area, and areas outside the current clip. Colour 0 draws opaque
    // black.
    if (text.empty() || area.empty() || !visible(area)) return;
    std::lock_guard lock(text_mutex());
    auto* layout = make_layout(cr_, fonts_, font, text, area, style);
    auto origin = text_origin(layout, area, style);
    cairo_save(cr_);
    cairo_rectangle(cr_, area.left, area.top, area.width(), area.height());
    cairo_clip(cr_);
    set_source_color(cr_, c ? c : 0xFF000000);
    cairo_move_to(cr_, origin.x, origin.y);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
    g_object_unref(layout);
}

void painter::draw_rich(const rich_text& rt, rect area, int font, color c, unsigned style, color link_color,
                        color hot_link_color, int hot_index, std::vector<std::pair<int, rect>>* links) {
    // All runs share one layout over their joined text. Each run's attributes cover its byte range
    // in that text.
    if (rt.runs.empty() || area.empty()) return;
    std::lock_guard lock(text_mutex());
    std::string all;
    for (auto& r : rt.runs) all += r.text;
    auto* layout = make_layout(cr_, fonts_, font, all, area, style);
    auto* attrs = pango_attr_list_new();
    std::size_t at = 0;
    for (auto& r : rt.runs) {
        auto start = static_cast<guint>(at), end = static_cast<guint>(at + r.text.size());
        at += r.text.size();
        auto add = [&](PangoAttribute* a) {
            a->start_index = start;
            a->end_index = end;
            pango_attr_list_insert(attrs, a);
        };
        font_info fs = fonts_.get(r.font >= 0 ? r.font : font);
        if (r.bold) fs.bold = true;
        if (r.italic) fs.italic = true;
        auto* desc = make_font_description(fs);
        add(pango_attr_font_desc_new(desc));
        pango_font_description_free(desc);
        // A run that is a link uses hot_link_color when its index equals hot_index, otherwise
        // link_color. Other runs use their own colour, then c, then opaque black.
        color rc =
            r.link >= 0 ? (r.link == hot_index ? hot_link_color : link_color) : (r.colour ? r.colour : c);
        if (!rc) rc = 0xFF000000;
        add(pango_attr_foreground_new(((rc >> 16) & 0xFF) * 257, ((rc >> 8) & 0xFF) * 257,
                                      (rc & 0xFF) * 257));
        // An alpha attribute is added only when the colour is not fully opaque.
        if ((rc >> 24) != 0xFF) add(pango_attr_foreground_alpha_new(((rc >> 24) & 0xFF) * 257));
        if (r.underline || fs.underline || r.link >= 0) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (r.strike) add(pango_attr_strikethrough_new(TRUE));
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    auto origin = text_origin(layout, area, style);
    cairo_save(cr_);
    cairo_rectangle(cr_, area.left, area.top, area.width(), area.height());
    cairo_clip(cr_);
    // Every run sets its own foreground, so this source colour does not show.
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_move_to(cr_, origin.x, origin.y);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
    if (links) {
        at = 0;
        for (auto& r : rt.runs) {
            int start = static_cast<int>(at), end = static_cast<int>(at + r.text.size());
            at += r.text.size();
            // For each link run, every layout line yields the x ranges of its bytes. These become
            // boxes in area coordinates, so a wrapped link gives several boxes.
            if (r.link < 0) continue;
            auto* iter = pango_layout_get_iter(layout);
            do {
                auto* line = pango_layout_iter_get_line_readonly(iter);
                PangoRectangle extent;
                pango_layout_iter_get_line_extents(iter, nullptr, &extent);
                int* ranges = nullptr;
                int n = 0;
                pango_layout_line_get_x_ranges(line, start, end, &ranges, &n);
                for (int k = 0; k < n; ++k) {
                    // Pango units become pixels by integer division, and the line's logical extent
                    // gives the box top and bottom.
                    rect box{origin.x + ranges[2 * k] / PANGO_SCALE, origin.y + extent.y / PANGO_SCALE,
                             origin.x + ranges[2 * k + 1] / PANGO_SCALE,
                             origin.y + (extent.y + extent.height) / PANGO_SCALE};
                    if (!box.empty()) links->emplace_back(r.link, box);
                }
                g_free(ranges);
            } while (pango_layout_iter_next_line(iter));
            pango_layout_iter_free(iter);
        }
    }
    g_object_unref(layout);
}

namespace {
// The surface text is measured on, by any thread (workers measure too); only
// with text_mutex() held.
cairo_t* scratch_cairo() {
    static cairo_t* cr = [] {
        // The context keeps its own reference to the surface, so the local reference is dropped.
        // The context is never freed.
        auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        auto* c = cairo_create(surface);
        cairo_surface_destroy(surface);
        return c;
    }();
    return cr;
}

PangoLayout* query_layout(const font_table& fonts, int font, std::string_view text, int wrap_width) {
    // A negative wrap width lays out one unbounded line. Otherwise text wraps at wrap_width.
    if (wrap_width < 0) return make_layout(scratch_cairo(), fonts, font, text, {}, align_singleline);
    return make_layout(scratch_cairo(), fonts, font, text, {0, 0, wrap_width, 0}, align_wordbreak);
}
}  // namespace

size measure_text(const font_table& fonts, int font, std::string_view text) {
    std::lock_guard lock(text_mutex());
    auto* layout = make_layout(scratch_cairo(), fonts, font, text, {}, align_singleline);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    // Empty text gives width 0 but still the height of one line.
    return {text.empty() ? 0 : logical.width, logical.height};
}

rect text_caret(const font_table& fonts, int font, std::string_view text, int wrap_width, std::size_t index) {
    std::lock_guard lock(text_mutex());
    auto* layout = query_layout(fonts, font, text, wrap_width);
    PangoRectangle pos;
    // The byte index is clamped to the text length. The caret is 1 pixel wide and at least 1 pixel
    // high.
    pango_layout_get_cursor_pos(layout, static_cast<int>(std::min(index, text.size())), &pos, nullptr);
    g_object_unref(layout);
    int x = PANGO_PIXELS(pos.x), y = PANGO_PIXELS(pos.y);
    return {x, y, x + 1, y + std::max(1, PANGO_PIXELS(pos.height))};
}

std::size_t text_index_at(const font_table& fonts, int font, std::string_view text, int wrap_width, point p) {
    std::lock_guard lock(text_mutex());
    auto* layout = query_layout(fonts, font, text, wrap_width);
    int index = 0, trailing = 0;
    pango_layout_xy_to_index(layout, p.x * PANGO_SCALE, p.y * PANGO_SCALE, &index, &trailing);
    g_object_unref(layout);
    // trailing counts the characters past the hit position, and each one moves the index forward
    // by one UTF-8 character.
    std::size_t at = std::min(static_cast<std::size_t>(std::max(index, 0)), text.size());
    // Past the middle of a character the caret goes after it.
    for (; trailing > 0 && at < text.size(); --trailing) at = utf8_next(text, at);
    return at;
}

size text_extent(const font_table& fonts, int font, std::string_view text, int wrap_width) {
    std::lock_guard lock(text_mutex());
    auto* layout = query_layout(fonts, font, text, wrap_width);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return {logical.width, logical.height};
}

}  // namespace uikit
