// Decoded pictures (png, jpg, bmp, gif's first frame) and the image strings of
// the skins: "file='a.png' dest='l,t,r,b' source='l,t,r,b' corner='l,t,r,b'".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "uikit/types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace uikit {

class image {
public:
    ~image();
    image(const image&) = delete;
    image& operator=(const image&) = delete;

    // nullptr when the bytes are no picture gdk-pixbuf reads.
    static std::shared_ptr<image> decode(std::string_view bytes);
    // A picture of that size, all pixels transparent.
    static std::shared_ptr<image> blank(int width, int height);
    static std::shared_ptr<image> load_png(const std::string& path);

    int width() const;
    int height() const;
    // 0xAARRGGBB, not premultiplied.
    std::uint32_t pixel(int x, int y) const;
    bool save_png(const std::string& path) const;
    cairo_surface_t* surface() const { return surface_; }

    // Takes over a reference to an ARGB32 surface.
    explicit image(cairo_surface_t* surface) : surface_(surface) {}

private:
    cairo_surface_t* surface_;
};

struct image_ref {
    std::string file;  // separators normalised to "/"
    rect dest;         // where in the control; empty = the whole control
    rect source;       // part of the picture; empty = all of it
    rect corner;       // nine-slice edges kept unstretched
    color mask = 0;    // pixels of this colour become transparent
    int fade = 255;
    bool hole = false;  // nine-slice without its middle
    bool xtiled = false;
    bool ytiled = false;

    // A plain name or the key='value' form; both separators accepted in names.
    static image_ref parse(std::string_view text);
};

// Fraction of pixels that differ by more than `tolerance` in any channel; 1 when sizes differ.
double image_difference(const image& a, const image& b, int tolerance);

}  // namespace uikit
