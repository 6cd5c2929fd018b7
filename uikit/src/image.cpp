/*
 * Wraps cairo ARGB32 image surfaces: each image holds the surface it was made with and destroys it
 * when it goes, and reads pixels back un-premultiplied. PNG files load through cairo and are
 * repainted into ARGB32 when stored otherwise; other encoded bytes go through a GdkPixbufLoader
 * and image_from_pixbuf, which premultiplies into a new surface. image_ref::parse turns either a
 * bare path or a list of key='value' pairs into a reference, and image_difference compares two
 * images pixel by pixel.
 */
#include "uikit/image.h"

#include "pixbuf.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdlib>

namespace uikit {

// Releases the surface reference the image was built with; the factories below each hand over a
// surface they created.
image::~image() {
    cairo_surface_destroy(surface_);
}

int image::width() const {
    return cairo_image_surface_get_width(surface_);
}
int image::height() const {
    return cairo_image_surface_get_height(surface_);
}

// Coordinates outside the image give 0. The surface is flushed so drawing still pending in cairo
// is in memory before the raw read, and the stored premultiplied value is divided back by alpha
// with rounding: 0x80404040 has a = 128, channel (64 * 255 + 64) / 128 = 128, giving 0x80808080.
std::uint32_t image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return 0;
    cairo_surface_flush(surface_);
    auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    std::uint32_t a = p >> 24;
    // A fully transparent pixel has no recoverable colour and would divide by zero, so it reads as
    // 0.
    if (a == 0) return 0;
    // The clamp keeps a channel larger than its alpha from going past 255.
    auto un = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

bool image::save_png(const std::string& path) const {
    return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::shared_ptr<image> image::blank(int width, int height) {
    // Zero or negative sizes are raised to 1, so the result is always at least 1x1.
    auto* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
    return std::make_shared<image>(s);
}

// A file cairo cannot read yields nullptr after its error surface is destroyed. Other pixel
// formats are painted onto a new ARGB32 surface so pixel() and the rest always see the 32-bit ARGB
// layout.
std::shared_ptr<image> image::load_png(const std::string& path) {
    auto* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
        auto* conv = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                                cairo_image_surface_get_height(s));
        auto* cr = cairo_create(conv);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        s = conv;
    }
    return std::make_shared<image>(s);
}

std::shared_ptr<image> image::decode(std::string_view bytes) {
    if (bytes.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    // Close runs first, so it happens even when the write failed; both must succeed.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;  // first frame of a gif
    auto result = pb ? image_from_pixbuf(pb) : nullptr;
    // The pixbuf belongs to the loader, so it is converted into a separate surface before the
    // loader is released.
    g_object_unref(loader);
    return result;
}

// Copies RGB or RGBA bytes into cairo's native 32-bit ARGB words; any channel count other than 4
// is read as three colour bytes. Partial alpha is premultiplied with truncation, e.g. (200, 100,
// 50, 128) becomes 0x80643219, so reading it back through pixel() may differ by one.
std::shared_ptr<image> image_from_pixbuf(GdkPixbuf* pb) {
    int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    int channels = gdk_pixbuf_get_n_channels(pb);
    int stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* src = gdk_pixbuf_read_pixels(pb);
    auto* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    auto* dst = cairo_image_surface_get_data(s);
    int dstride = cairo_image_surface_get_stride(s);
    const bool alpha = channels == 4;
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(dst + y * dstride);
        const guchar* in = src + y * stride;
        if (!alpha) {
            // Opaque: premultiplying changes nothing.
            for (int x = 0; x < w; ++x, in += channels)
                out[x] = 0xFF000000u | (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
            continue;
        }
        for (int x = 0; x < w; ++x, in += channels) {
            const std::uint32_t a = in[3];
            if (a == 255) {
                out[x] = 0xFF000000u | (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
            } else if (a == 0) {
                out[x] = 0;
            } else {
                const std::uint32_t r = in[0] * a / 255, g = in[1] * a / 255, b = in[2] * a / 255;
                out[x] = (a << 24) | (r << 16) | (g << 8) | b;
            }
        }
    }
    // Required after writing the surface's memory directly, outside cairo.
    cairo_surface_mark_dirty(s);
    return std::make_shared<image>(s);
}

// Text lacking either '=' or a quote is a plain path. Otherwise pairs like file='a\b.png'
// dest='0,0,10,10' are read in turn: backslashes in paths become '/', unknown keys are skipped, a
// later duplicate overwrites an earlier one, and a pair without '=' or a closing quote ends
// parsing with what was read so far.
image_ref image_ref::parse(std::string_view text) {
    image_ref ref;
    auto norm = [](std::string_view s) {
        std::string out(s);
        std::replace(out.begin(), out.end(), '\\', '/');
        return out;
    };
    if (text.find('=') == std::string_view::npos || text.find('\'') == std::string_view::npos) {
        ref.file = norm(text);
        return ref;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
        auto eq = text.find('=', i);
        if (eq == std::string_view::npos) break;
        // Spaces and commas before a key are skipped and trailing spaces trimmed; anything between
        // '=' and the opening quote is ignored, and a value cannot contain a quote.
        auto key = text.substr(i, eq - i);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        auto q1 = text.find('\'', eq);
        if (q1 == std::string_view::npos) break;
        auto q2 = text.find('\'', q1 + 1);
        if (q2 == std::string_view::npos) break;
        auto value = text.substr(q1 + 1, q2 - q1 - 1);
        if (key == "file" || key == "res")
            ref.file = norm(value);
        else if (key == "dest")
            ref.dest = parse_rect(value);
        else if (key == "source")
            ref.source = parse_rect(value);
        else if (key == "corner")
            ref.corner = parse_rect(value);
        else if (key == "mask")
            ref.mask = parse_color(value);
        else if (key == "fade")
            ref.fade = parse_int(value, 255);
        else if (key == "hole")
            ref.hole = parse_bool(value);
        else if (key == "xtiled")
            ref.xtiled = parse_bool(value);
        else if (key == "ytiled")
            ref.ytiled = parse_bool(value);
        i = q2 + 1;
    }
    return ref;
}

// Returns 1.0 for different sizes, otherwise the fraction of pixels where any channel, alpha
// included, differs by more than tolerance: 2 such pixels in a 4x4 pair give 0.125. A negative
// tolerance counts every pixel.
double image_difference(const image& a, const image& b, int tolerance) {
    if (a.width() != b.width() || a.height() != b.height()) return 1.0;
    long differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            auto p = a.pixel(x, y), q = b.pixel(x, y);
            // The break counts a pixel once, however many of its channels differ.
            for (int shift = 0; shift < 32; shift += 8) {
                int d = static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF);
                if (std::abs(d) > tolerance) {
                    ++differing;
                    break;
                }
            }
        }
    return static_cast<double>(differing) / (static_cast<double>(a.width()) * a.height());
}

}  // namespace uikit
