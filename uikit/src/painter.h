// Drawing of controls with cairo and pango, in window client coordinates.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uikit/font.h"
#include "uikit/markup.h"
#include "uikit/types.h"

namespace uikit {

class window;

class painter {
public:
    painter(cairo_t* cr, const window* w, const font_table& fonts) : cr_(cr), window_(w), fonts_(fonts) {}

    void push_clip(rect r);
    void pop_clip();
    // Whether anything of r lies inside the current clip.
    bool visible(rect r) const;
    void fill(rect r, color c, size round = {});
    void border(rect r, color c, int width, size round = {});
    // Draws a skin image string inside the control's rectangle; false when the picture is missing.
    bool draw_image(std::string_view ref, rect control_rect);
    void draw_text(std::string_view text, rect area, int font, color c, unsigned style);
    // Rich text; the rectangles of the links (index into the links) go to `links`.
    void draw_rich(const rich_text& rt, rect area, int font, color c, unsigned style, color link,
                   color hot_link, int hot_index, std::vector<std::pair<int, rect>>* links);
    cairo_t* cairo() const { return cr_; }
    const font_table& fonts() const { return fonts_; }

private:
    cairo_t* cr_;
    const window* window_;
    const font_table& fonts_;
    std::vector<rect> clips_;
};

PangoFontDescription* make_font_description(const font_info& ref);
// Single-line text size in a font of the table.
size measure_text(const font_table& fonts, int font, std::string_view text);
// Text laid out from a top-left of (0, 0), on one line (wrap_width < 0) or wrapped
// at wrap_width as draw_text wraps it: where the caret before byte `index` lies
// (x, top, x + 1, bottom), the byte index nearest a point, and the whole extent.
rect text_caret(const font_table& fonts, int font, std::string_view text, int wrap_width, std::size_t index);
std::size_t text_index_at(const font_table& fonts, int font, std::string_view text, int wrap_width, point p);
size text_extent(const font_table& fonts, int font, std::string_view text, int wrap_width);
void set_source_color(cairo_t* cr, color c);

}  // namespace uikit
