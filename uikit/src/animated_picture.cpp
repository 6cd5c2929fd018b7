#include "uikit/animated_picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string_view>

#include "input.h"
#include "painter.h"
#include "pixbuf.h"
#include "uikit/window.h"

namespace uikit {

namespace {

constexpr unsigned frame_timer = 0x47494600;  // "GIF"
constexpr std::size_t most_frames = 1000;

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The number of images in a GIF stream (0 when it is none): the frames to walk,
// since gdk-pixbuf tells no frame count and loops for ever.
std::size_t gif_frame_count(std::string_view b) {
    if (b.size() < 13 || b.substr(0, 3) != "GIF") return 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    auto skip_sub_blocks = [&](std::size_t i) {
        while (i < b.size() && byte(i) != 0) i += byte(i) + 1u;
        return i + 1;
    };
    std::size_t i = 13, frames = 0;
    if (byte(10) & 0x80) i += 3u * (1u << ((byte(10) & 7) + 1));
    while (i < b.size()) {
        auto tag = byte(i);
        if (tag == 0x21 && i + 2 < b.size()) {
            i = skip_sub_blocks(i + 2);
        } else if (tag == 0x2C && i + 10 < b.size()) {
            ++frames;
            auto flags = byte(i + 9);
            i += 10;
            if (flags & 0x80) i += 3u * (1u << ((flags & 7) + 1));
            i = skip_sub_blocks(i + 1);
        } else {
            break;
        }
    }
    return frames;
}

}  // namespace

void animated_picture::set_attribute(std::string_view n, std::string_view v) {
    if (n == "file") {
        // A name in the skin source is read once the control has its window.
        std::string path(v);
        if (!path.empty() && path.front() != '/' && !host_window()) {
            guard g(tree_mutex());
            file_ = path;
            frames_.clear();
        } else {
            set_file(path);
        }
    } else
        control::set_attribute(n, v);
}

void animated_picture::attach(window* w, container* parent) {
    control::attach(w, parent);
    std::string pending;
    {
        guard g(tree_mutex());
        if (frames_.empty()) pending = file_;
        start_timer_locked();
    }
    if (w && !pending.empty()) set_file(pending);
}

bool animated_picture::set_file(const std::string& path) {
    std::optional<std::string> bytes;
    if (!path.empty() && path.front() == '/')
        bytes = read_file(path);
    else if (auto* w = host_window(); w && !path.empty())
        if (auto source = w->skin()) bytes = source->read(normalise_skin_name(path));

    std::vector<frame_data> frames;
    if (bytes) {
        auto* loader = gdk_pixbuf_loader_new();
        bool fed = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                           bytes->size(), nullptr) &&
                   gdk_pixbuf_loader_close(loader, nullptr);
        auto* anim = fed ? gdk_pixbuf_loader_get_animation(loader) : nullptr;
        if (anim && gdk_pixbuf_animation_is_static_image(anim)) {
            if (auto* pb = gdk_pixbuf_animation_get_static_image(anim))
                frames.push_back({image_from_pixbuf(pb), 0});
        } else if (anim) {
            // Walk the frames on a clock of our own, one delay after another.
            auto count = std::min(std::max<std::size_t>(gif_frame_count(*bytes), 1), most_frames);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            GTimeVal t{0, 0};
            auto* it = gdk_pixbuf_animation_get_iter(anim, &t);
            while (frames.size() < count) {
                auto* pb = gdk_pixbuf_animation_iter_get_pixbuf(it);
                int delay = gdk_pixbuf_animation_iter_get_delay_time(it);
                frames.push_back({image_from_pixbuf(pb), delay});
                if (delay < 0) break;
                g_time_val_add(&t, static_cast<glong>(delay) * 1000);
                gdk_pixbuf_animation_iter_advance(it, &t);
            }
            G_GNUC_END_IGNORE_DEPRECATIONS
            g_object_unref(it);
        }
        g_object_unref(loader);
    }
    bool ok = !frames.empty();
    {
        guard g(tree_mutex());
        frames_ = std::move(frames);
        file_ = path;
        current_ = 0;
        turns_ = 0;
        start_timer_locked();
    }
    invalidate();
    return ok;
}

void animated_picture::start_timer_locked() {
    if (!host_window()) return;
    if (frames_.size() > 1 && frames_[current_].delay_ms >= 0)
        set_timer(frame_timer, static_cast<unsigned>(std::max(frames_[current_].delay_ms, 20)));
    else
        kill_timer(frame_timer);
}

void animated_picture::do_event(input_event& e) {
    if (e.kind == input_event::timer && e.timer_id == frame_timer) {
        {
            guard g(tree_mutex());
            if (frames_.size() > 1) current_ = (current_ + 1) % frames_.size();
            start_timer_locked();
        }
        invalidate();
        e.handled = true;
        return;
    }
    control::do_event(e);
}

std::string animated_picture::file() const {
    guard g(tree_mutex());
    return file_;
}

void animated_picture::set_placement(int x, int y, int width, int height) {
    {
        guard g(tree_mutex());
        x_ = x;
        y_ = y;
        width_ = width;
        height_ = height;
    }
    invalidate();
}

rect animated_picture::placement() const {
    guard g(tree_mutex());
    return {x_, y_, width_, height_};
}

void animated_picture::rotate(int quarter_turns) {
    {
        guard g(tree_mutex());
        turns_ = ((turns_ + quarter_turns) % 4 + 4) % 4;
    }
    invalidate();
}

int animated_picture::rotation() const {
    guard g(tree_mutex());
    return turns_;
}

size animated_picture::picture_size() const {
    guard g(tree_mutex());
    if (frames_.empty()) return {};
    return {frames_[0].picture->width(), frames_[0].picture->height()};
}

int animated_picture::frame_count() const {
    guard g(tree_mutex());
    return static_cast<int>(frames_.size());
}

int animated_picture::frame() const {
    guard g(tree_mutex());
    return static_cast<int>(current_);
}

void animated_picture::paint(painter& p) {
    control::paint(p);
    if (frames_.empty()) return;
    const auto& picture = *frames_[current_].picture;
    rect dest = width_ > 0 && height_ > 0 ? rect{bounds_.left + x_, bounds_.top + y_,
                                                 bounds_.left + x_ + width_, bounds_.top + y_ + height_}
                                          : bounds_;
    if (dest.empty()) return;
    p.push_clip(bounds_);
    auto* cr = p.cairo();
    cairo_save(cr);
    // The drawn size is the turned picture's: an odd turn swaps its sides.
    bool swapped = turns_ % 2 == 1;
    double pw = swapped ? picture.height() : picture.width();
    double ph = swapped ? picture.width() : picture.height();
    cairo_translate(cr, dest.left + dest.width() / 2.0, dest.top + dest.height() / 2.0);
    cairo_scale(cr, dest.width() / pw, dest.height() / ph);
    cairo_rotate(cr, turns_ * std::numbers::pi / 2);
    cairo_translate(cr, -picture.width() / 2.0, -picture.height() / 2.0);
    cairo_set_source_surface(cr, picture.surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    p.pop_clip();
}

}  // namespace uikit
