/*
 * Draws a drop shadow for a window in a separate overlay window that follows it around. One
 * process-wide builder is registered once. It turns the owner's client size, the shadow style and
 * a point-in-region test into bottom-up premultiplied pixels, which picture_of flips into an image
 * for the overlay. Attach ties one CWndShadow to an owner, records it in a shared owner-to-shadow
 * map that of() reads, and subscribes to the owner's messages. From then on, on_owner_message
 * moves, hides, shows and repaints the overlay, and status_ bits track whether the shadow and the
 * owner are shown.
 */
#include "uikit/wnd_shadow.h"

#include <cairo.h>

#include <cstring>
#include <map>
#include <mutex>

#include "uikit/app.h"
#include "uikit/overlay.h"
#include "uikit/window.h"

namespace uikit {

namespace {

std::mutex class_mutex;
bool registered = false;
shadow_bitmap_builder builder;

std::mutex attached_mutex;
std::map<const window*, const CWndShadow*> attached;

shadow_bitmap_builder registered_builder() {
    std::lock_guard g(class_mutex);
    return builder;
}

// Bottom-up premultiplied rows into a picture (top-down, as cairo keeps them).
std::shared_ptr<image> picture_of(const std::vector<std::uint32_t>& pixels, int width, int height) {
    // Returns null when a dimension is not positive or the buffer is too short; for example, 4x3
    // needs 12 words, and picture row 0 comes from source words 8 to 11.
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * height) return nullptr;
    auto picture = image::blank(width, height);
    auto* s = picture->surface();
    // Flushing before writing into cairo's buffer directly, and marking it dirty afterwards, keeps
    // cairo's view of the surface in step with the raw copy.
    cairo_surface_flush(s);
    auto* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    // The copy goes row by row because the cairo stride may be wider than width * 4.
    for (int y = 0; y < height; ++y)
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
                    pixels.data() + static_cast<std::size_t>(height - 1 - y) * width,
                    static_cast<std::size_t>(width) * 4);
    cairo_surface_mark_dirty(s);
    return picture;
}

}  // namespace

// The first successful call wins; later calls, an empty builder or an unsupported overlay return
// false and leave the registration unchanged.
bool CWndShadow::RegisterShadowClass(shadow_bitmap_builder b) {
    {
        std::lock_guard g(class_mutex);
        if (registered) return false;
    }
    if (!b || !overlay_window::supported()) return false;
    std::lock_guard g(class_mutex);
    registered = true;
    builder = std::move(b);
    return true;
}

CWndShadow::CWndShadow() = default;

// Posted repaints hold a copy of alive_, so clearing it here stops them from touching this object
// after it is gone.
CWndShadow::~CWndShadow() {
    *alive_ = false;
    if (owner_ && observer_) owner_->remove_message_observer(observer_);
    detach();
}

void CWndShadow::detach() {
    std::lock_guard g(attached_mutex);
    for (auto it = attached.begin(); it != attached.end();)
        it = it->second == this ? attached.erase(it) : std::next(it);
}

const CWndShadow* CWndShadow::of(const window* owner) {
    std::lock_guard g(attached_mutex);
    auto it = attached.find(owner);
    return it == attached.end() ? nullptr : it->second;
}

void CWndShadow::Attach(window* owner) {
    // Does nothing without an owner, when already attached, or before a builder is registered.
    if (!owner || owner_ || !registered_builder()) return;
    owner_ = owner;
    {
        std::lock_guard g(attached_mutex);
        attached[owner] = this;
    }
    shadow_window_ = std::make_unique<overlay_window>();
    // A hidden owner only enables the shadow; a minimized or maximized owner counts as shown, but
    // the shadow stays hidden; otherwise the shadow is painted and shown at once.
    if (!owner->is_visible()) {
        status_ = status_enabled;
    } else if (owner->is_minimized() || owner->is_maximized()) {
        status_ = status_enabled | status_owner_shown;
    } else {
        status_ = status_enabled | status_shown | status_owner_shown;
        Repaint();
        show_shadow(true);
    }
    last_size_ = owner->client_size();
    // The callback captures this; the destructor removes it through observer_.
    observer_ = owner->add_message_observer([this](const message& m) { on_owner_message(m); });
}

bool CWndShadow::Refresh() {
    Repaint();
    return true;
}

bool CWndShadow::SetOffset(int x) {
    // Offsets below -20 are refused, and the vertical offset is always reset to 0.
    if (x < -20) return false;
    style_.x_offset = x;
    style_.y_offset = 0;
    if (status_ & status_shown) Repaint();
    return true;
}

void CWndShadow::SetSize(int size) {
    style_.size = size;
    if (status_ & status_shown) Repaint();
}

point CWndShadow::target_position() const {
    auto p = owner_->position();
    // The picture is size pixels larger on every side; an owner at (100,50) with x_offset 5 and
    // size 10 gives (95,40).
    return {p.x + style_.x_offset - style_.size, p.y + style_.y_offset - style_.size};
}

void CWndShadow::show_shadow(bool visible) {
    if (shadow_window_) shadow_window_->show(visible);
}

void CWndShadow::Repaint() {
    auto build = registered_builder();
    if (!owner_ || !shadow_window_ || !build) return;
    auto s = owner_->client_size();
    auto rows = owner_->region();
    // Row y of the region covers the half-open span [start,end); a y outside the rows is outside
    // the region.
    auto in_region = [&rows](int x, int y) {
        if (y < 0 || static_cast<std::size_t>(y) >= rows.size()) return false;
        return x >= rows[static_cast<std::size_t>(y)].start && x < rows[static_cast<std::size_t>(y)].end;
    };
    auto pixels = build(s.width, s.height, style_, in_region);
    // A 200x100 client with size 10 needs a 220x120 picture; if the builder returns fewer pixels,
    // picture_of yields null and the overlay keeps its old picture.
    auto picture = picture_of(pixels, s.width + 2 * style_.size, s.height + 2 * style_.size);
    if (picture) shadow_window_->set_picture(picture, target_position());
}

void CWndShadow::on_owner_message(const message& m) {
    switch (m.kind) {
        case message_kind::move:
            if (status_ & status_shown) shadow_window_->move_to(target_position());
            break;
        case message_kind::size: {
            if (!(status_ & status_enabled)) break;
            // Size messages carry the new client width and height in where.
            size now{m.where.x, m.where.y};
            // With wparam 1 or 2 the shadow is hidden, but last_size_ is still updated below.
            if (m.wparam == 1 || m.wparam == 2) {
                show_shadow(false);
                status_ &= ~status_shown;
            } else if (status_ & status_owner_shown) {
                // Growing waits until the owner has painted at its new size.
                if (now.width > last_size_.width || now.height > last_size_.height)
                    update_pending_ = true;
                else
                    Repaint();
                if (!(status_ & status_shown)) {
                    show_shadow(true);
                    status_ |= status_shown;
                }
            }
            // The size is recorded even when no repaint happened, so the next growth check
            // compares against the latest size.
            last_size_ = now;
            break;
        }
        case message_kind::show_window:
            if (!(status_ & status_enabled)) break;
            if (m.wparam == 0) {
                show_shadow(false);
                status_ &= ~(status_shown | status_owner_shown);
            } else if (owner_->is_minimized() || owner_->is_maximized()) {
                // The kit reports minimising and maximising as a showing.
                show_shadow(false);
                // The owner counts as shown while the shadow stays hidden, so a later size message
                // can show it again.
                status_ = static_cast<std::uint8_t>((status_ & ~status_shown) | status_owner_shown);
            } else if (!(status_ & status_shown)) {
                // A freshly shown owner has not painted yet, so the repaint is deferred like a
                // growing resize.
                update_pending_ = true;
                show_shadow(true);
                status_ |= status_shown | status_owner_shown;
            }
            break;
        case message_kind::destroy:
            detach();
            shadow_window_.reset();
            owner_ = nullptr;
            observer_ = 0;
            status_ = 0;
            // Returning here skips the deferred repaint, since the owner and overlay are already
            // dropped.
            return;
        default:
            break;
    }
    if (update_pending_) {
        // The owner paints first; the shadow follows on the next turn of the loop.
        update_pending_ = false;
        auto alive = alive_;
        post([this, alive] {
            // owner_ is checked as well, because a destroy message may arrive before this callback
            // runs.
            if (*alive && owner_) Repaint();
        });
    }
}

point CWndShadow::position() const {
    return shadow_window_ ? shadow_window_->position() : point{};
}

std::shared_ptr<image> CWndShadow::picture() const {
    return shadow_window_ ? shadow_window_->picture() : nullptr;
}

bool CWndShadow::visible() const {
    return shadow_window_ && shadow_window_->visible();
}

}  // namespace uikit
