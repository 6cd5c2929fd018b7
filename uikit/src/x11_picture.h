// Putting a kit window's painted picture onto an X drawable without cairo's
// shared-memory upload.
#pragma once

#include <cairo.h>
#include <gdk/gdk.h>

#include <memory>

#include "uikit/image.h"

namespace uikit {

// Puts `picture` (ARGB32, premultiplied, window coordinates) onto the X
// drawable `cr` draws on, inside cr's clip, with plain XPutImage requests: on
// a 24-bit drawable over white (as a window without alpha shows it), on a
// 32-bit one as it is. cairo would upload it through a shared-memory segment
// the size of the window, and keeps such segments and their pages for the rest
// of the run. The picture itself may be changed (composited over white). False,
// with nothing drawn, when cr does not draw on an X drawable that takes the
// picture's pixels as they are; the caller paints with cairo then.
bool put_picture_x11(cairo_t* cr, cairo_surface_t* picture);

// What the X server shows of a window (width x height from its top-left),
// read with plain XGetImage for the same reason: nullptr when the window is no
// X window of 24 or 32 bits or the server refused (say, the window lies partly
// off the screen).
std::shared_ptr<image> get_window_picture_x11(GdkWindow* window, int width, int height);

}  // namespace uikit
