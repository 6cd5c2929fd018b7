/*
 * Draws cairo pictures straight onto X11 windows and reads window pixels back into pictures.
 * put_picture_x11 is a fast path that returns false unless the target is an Xlib drawable of depth
 * 24 or 32 with 0xAARRGGBB words, the transform is a whole-pixel translation and the clip is a
 * list of rectangles. It then clears the clipped area, flattens the picture onto white on depth
 * 24, and uploads each clip rectangle with XPutImage from cairo's own buffer.
 * get_window_picture_x11 reads a window with XGetImage under a GDK error trap and converts
 * standard 24- and 32-bit layouts into opaque pictures.
 */
#include "x11_picture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>
#include <cairo-xlib-xrender.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace uikit {

namespace {

// Whether the drawable keeps pixels as 32-bit words 0x(AA)RRGGBB, as cairo's
// ARGB32 pictures hold them (with alpha on a 32-bit drawable).
bool takes_argb_words(cairo_surface_t* target, int depth) {
    // A render format must put red, green and blue at shifts 16, 8 and 0 with 8-bit masks, and at
    // depth 32 also alpha at shift 24.
    if (auto* format = cairo_xlib_surface_get_xrender_format(target)) {
        const auto& d = format->direct;
        bool rgb = format->type == PictTypeDirect && d.red == 16 && d.redMask == 0xFF && d.green == 8 &&
                   d.greenMask == 0xFF && d.blue == 0 && d.blueMask == 0xFF;
        return rgb && (depth == 24 || (d.alpha == 24 && d.alphaMask == 0xFF));
    }
    // Without a render format, only a depth-24 visual with the usual masks qualifies.
    if (depth != 24) return false;
    const Visual* visual = cairo_xlib_surface_get_visual(target);
    return visual && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
           visual->blue_mask == 0xFF;
}

bool whole(double v) {
    // XPutImage places pixels at integer positions, so a fractional translation cannot use this
    // path.
    return v == std::floor(v);
}

}  // namespace

bool put_picture_x11(cairo_t* cr, cairo_surface_t* picture) {
    auto* target = cairo_get_target(cr);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_XLIB ||
        cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(picture) != CAIRO_FORMAT_ARGB32)
        return false;
    const int depth = cairo_xlib_surface_get_depth(target);
    if ((depth != 24 && depth != 32) || !takes_argb_words(target, depth)) return false;
    // Only a plain offset between window and drawable pixels.
    double scale_x = 0, scale_y = 0, offset_x = 0, offset_y = 0;
    cairo_surface_get_device_scale(target, &scale_x, &scale_y);
    cairo_surface_get_device_offset(target, &offset_x, &offset_y);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // For example, m.x0 = 3 with device offset 2 gives dx = 5, while m.x0 = 3.5 falls back.
    if (scale_x != 1 || scale_y != 1 || m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 ||
        !whole(m.x0 + offset_x) || !whole(m.y0 + offset_y))
        return false;
    // cairo reports an error status when the clip cannot be expressed as rectangles, and then this
    // path is not taken.
    auto* clips = cairo_copy_clip_rectangle_list(cr);
    if (clips->status != CAIRO_STATUS_SUCCESS) {
        cairo_rectangle_list_destroy(clips);
        return false;
    }

    const int width = cairo_image_surface_get_width(picture),
              height = cairo_image_surface_get_height(picture);
    XImage image{};
    image.width = width;
    image.height = height;
    image.format = ZPixmap;
    // The XImage wraps cairo's buffer without copying; cairo keeps native-endian 32-bit words, so
    // the byte order follows the host.
    image.data = reinterpret_cast<char*>(cairo_image_surface_get_data(picture));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    image.byte_order = LSBFirst;
    image.bitmap_bit_order = LSBFirst;
#else
    image.byte_order = MSBFirst;
    image.bitmap_bit_order = MSBFirst;
#endif
    image.bitmap_unit = 32;
    image.bitmap_pad = 32;
    image.depth = depth;
    image.bytes_per_line = cairo_image_surface_get_stride(picture);
    image.bits_per_pixel = 32;
    image.red_mask = 0xFF0000;
    image.green_mask = 0xFF00;
    image.blue_mask = 0xFF;
    Display* display = cairo_xlib_surface_get_display(target);
    const Drawable drawable = cairo_xlib_surface_get_drawable(target);
    const int dx = static_cast<int>(m.x0 + offset_x), dy = static_cast<int>(m.y0 + offset_y);
    // XInitImage fills in the image's function table and returns zero for layouts it cannot
    // handle.
    if (!XInitImage(&image)) {
        cairo_rectangle_list_destroy(clips);
        return false;
    }

    // What the picture does not cover is white (or see-through on a 32-bit
    // drawable): a solid fill, which X does without an upload.
    cairo_save(cr);
    if (depth == 32) {
        // SOURCE with transparent black replaces the clipped pixels instead of blending over them.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    } else {
        cairo_set_source_rgb(cr, 1, 1, 1);
    }
    cairo_paint(cr);
    cairo_restore(cr);
    // On depth 24 the picture itself is changed: DEST_OVER composites it over white, so a
    // half-transparent black pixel becomes opaque mid gray.
    if (depth == 24) {
        auto* over_white = cairo_create(picture);
        cairo_set_operator(over_white, CAIRO_OPERATOR_DEST_OVER);
        cairo_set_source_rgb(over_white, 1, 1, 1);
        cairo_paint(over_white);
        cairo_destroy(over_white);
    }
    // Both flushes make cairo's pending work reach memory and the drawable before Xlib writes
    // around cairo.
    cairo_surface_flush(picture);
    cairo_surface_flush(target);

    {
        GC gc = XCreateGC(display, drawable, 0, nullptr);
        for (int i = 0; i < clips->num_rectangles; ++i) {
            const auto& r = clips->rectangles[i];
            // Clip rectangles are in user space, which here matches picture pixels; they are
            // rounded outward and clamped to the picture, so x 10.5 with width 20 spans columns 10
            // to 31.
            const int left = std::max(0, static_cast<int>(std::floor(r.x)));
            const int top = std::max(0, static_cast<int>(std::floor(r.y)));
            const int right = std::min(width, static_cast<int>(std::ceil(r.x + r.width)));
            const int bottom = std::min(height, static_cast<int>(std::ceil(r.y + r.height)));
            if (right > left && bottom > top)
                XPutImage(display, drawable, gc, &image, left, top, left + dx, top + dy,
                          static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top));
        }
        XFreeGC(display, gc);
    }
    cairo_rectangle_list_destroy(clips);
    // Tells cairo that the drawable changed outside its knowledge.
    cairo_surface_mark_dirty(target);
    return true;
}

std::shared_ptr<image> get_window_picture_x11(GdkWindow* window, int width, int height) {
    if (!GDK_IS_X11_WINDOW(window) || width <= 0 || height <= 0) return nullptr;
    auto* gdk_display = gdk_window_get_display(window);
    Display* display = gdk_x11_display_get_xdisplay(gdk_display);
    // The trap catches an X error from XGetImage, such as an unviewable window, and reports it at
    // the pop.
    gdk_x11_display_error_trap_push(gdk_display);
    XImage* shown = XGetImage(display, gdk_x11_window_get_xid(window), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    const bool failed = gdk_x11_display_error_trap_pop(gdk_display) != 0;
    if (!shown || failed) {
        if (shown) XDestroyImage(shown);
        return nullptr;
    }
    std::shared_ptr<image> picture;
    // Other depths or masks leave picture null, and the XImage is still freed.
    if ((shown->depth == 24 || shown->depth == 32) && shown->red_mask == 0xFF0000 &&
        shown->green_mask == 0xFF00 && shown->blue_mask == 0xFF) {
        picture = image::blank(width, height);
        auto* s = picture->surface();
        cairo_surface_flush(s);
        auto* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        // The window's pixels, opaque (as a window without alpha shows them).
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
            for (int x = 0; x < width; ++x)
                row[x] = 0xFF000000u | static_cast<std::uint32_t>(XGetPixel(shown, x, y) & 0xFFFFFF);
        }
        cairo_surface_mark_dirty(s);
    }
    XDestroyImage(shown);
    return picture;
}

}  // namespace uikit
