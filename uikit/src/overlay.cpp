/*
 * Wraps a host overlay surface, native_, that shows a picture at a screen position. Every member
 * runs its body on the UI thread through on_ui, so native_ and the cached picture_, position_ and
 * visible_ are touched only there. Setters keep their values even when no native overlay exists,
 * and visible_ stays false in that case.
 */
#include "uikit/overlay.h"

#include "host.h"

namespace uikit {

namespace {
// Runs on the UI thread: inline there, through the queue from other threads.
void on_ui(const std::function<void()>& f) {
    // Runs inline when the kit is not running or this is already the UI thread, and otherwise
    // through invoke. The getters return values that their lambdas write into locals.
    if (!kit_running() || is_ui_thread())
        f();
    else
        invoke(f);
}
}  // namespace

overlay_window::overlay_window() {
    on_ui([this] {
        // native_ stays null when there is no current host or the host cannot make an overlay.
        if (auto* h = current_host()) native_ = h->create_overlay();
    });
}

overlay_window::~overlay_window() {
    on_ui([this] { native_.reset(); });
}

bool overlay_window::supported() {
    bool ok = false;
    on_ui([&] {
        auto* h = current_host();
        // Creates an overlay only to test that one can be made; the result is not kept.
        ok = h && h->create_overlay() != nullptr;
    });
    return ok;
}

void overlay_window::set_picture(std::shared_ptr<image> picture, point position) {
    on_ui([&] {
        picture_ = std::move(picture);
        position_ = position;
        if (!native_) return;
        native_->set_picture(picture_);
        native_->move(position_);
    });
}

void overlay_window::move_to(point position) {
    on_ui([&] {
        position_ = position;
        if (native_) native_->move(position_);
    });
}

void overlay_window::show(bool visible) {
    on_ui([&] {
        // visible_ is true only when a native overlay exists to show.
        visible_ = visible && native_ != nullptr;
        if (native_) native_->show(visible);
    });
}

bool overlay_window::visible() const {
    bool v = false;
    on_ui([&] { v = visible_; });
    return v;
}

point overlay_window::position() const {
    point p;
    on_ui([&] { p = position_; });
    return p;
}

std::shared_ptr<image> overlay_window::picture() const {
    std::shared_ptr<image> p;
    on_ui([&] { p = picture_; });
    return p;
}

}  // namespace uikit
