// A top-level window that only shows a picture with its own transparency, takes
// no input and never the focus: the drop shadows that follow the program's
// windows are drawn with it. Any thread may use it; the work runs on the UI thread.
#pragma once

#include <memory>

#include "uikit/image.h"
#include "uikit/types.h"

namespace uikit {

class native_overlay;

class overlay_window {
public:
    overlay_window();
    ~overlay_window();
    overlay_window(const overlay_window&) = delete;
    overlay_window& operator=(const overlay_window&) = delete;

    // Whether the host can show see-through windows (a display without a compositor cannot).
    static bool supported();

    // Shows the picture with its top-left at a screen point (premultiplied ARGB, as images are).
    void set_picture(std::shared_ptr<image> picture, point position);
    void move_to(point position);
    void show(bool visible);
    bool visible() const;
    point position() const;
    std::shared_ptr<image> picture() const;

private:
    std::unique_ptr<native_overlay> native_;
    std::shared_ptr<image> picture_;
    point position_;
    bool visible_ = false;
};

}  // namespace uikit
