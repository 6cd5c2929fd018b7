/*
 * Loads a picture from an absolute path or from the host window's skin, decodes it with gdk-pixbuf
 * into a list of frames with their delays, steps through those frames on a window timer and paints
 * the current one scaled and turned into its placement. Every field that painting and the timer
 * read is read and written under tree_mutex. set_file reads and decodes outside the lock, then
 * swaps the results in together. A still picture larger than the decode limit keeps its bytes, so
 * paint can decode it again at a larger size when it is drawn bigger.
 */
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
// Caps how many frames set_file walks, so a stream with very many images cannot build an unbounded
// frame list.
constexpr std::size_t most_frames = 1000;

// Returns the whole file as a string of bytes, or nullopt when the file cannot be opened.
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
    // The first 13 bytes are the signature, the version and the logical screen descriptor; byte 10
    // carries the global colour table's flag and size.
    if (b.size() < 13 || b.substr(0, 3) != "GIF") return 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    // Each sub-block starts with its own length byte, and a zero length ends the run; the returned
    // index is just past that terminator.
    auto skip_sub_blocks = [&](std::size_t i) {
        while (i < b.size() && byte(i) != 0) i += byte(i) + 1u;
        return i + 1;
    };
    std::size_t i = 13, frames = 0;
    // A table of 2^(n+1) three-byte entries is skipped; for example, low bits of 7 give 256
    // entries, which is 768 bytes.
    if (byte(10) & 0x80) i += 3u * (1u << ((byte(10) & 7) + 1));
    while (i < b.size()) {
        auto tag = byte(i);
        // An extension block is its introducer, a label byte, then sub-blocks, so the skip starts
        // at i + 2.
        if (tag == 0x21 && i + 2 < b.size()) {
            i = skip_sub_blocks(i + 2);
        } else if (tag == 0x2C && i + 10 < b.size()) {
            ++frames;
            auto flags = byte(i + 9);
            i += 10;
            if (flags & 0x80) i += 3u * (1u << ((flags & 7) + 1));
            i = skip_sub_blocks(i + 1);
        } else {
            // Any other byte, such as the trailer or a block cut short, ends the count.
            break;
        }
    }
    return frames;
}

// Draws the picture turned by quarter turns and scaled into the rectangle.
void draw_turned(cairo_t* cr, const image& picture, int left, int top, int width, int height, int turns) {
    // After an odd turn the picture's sides trade places. For example, a 100x50 picture turned
    // once into a 50x100 rectangle gets pw 50 and ph 100, so the scale is 1 both ways.
    const bool swapped = turns % 2 == 1;
    const double pw = swapped ? picture.height() : picture.width();
    const double ph = swapped ? picture.width() : picture.height();
    cairo_save(cr);
    // Cairo applies these transforms to the source in reverse order: the picture's centre moves to
    // the origin, is turned, is scaled, then lands on the rectangle's centre.
    cairo_translate(cr, left + width / 2.0, top + height / 2.0);
    cairo_scale(cr, width / pw, height / ph);
    cairo_rotate(cr, turns * std::numbers::pi / 2);
    cairo_translate(cr, -picture.width() / 2.0, -picture.height() / 2.0);
    cairo_set_source_surface(cr, picture.surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Handles size-prepared: it records the header size, and the 1x1 request keeps any decoding that
// still follows cheap.
void on_header_size(GdkPixbufLoader* loader, int w, int h, gpointer out) {
    *static_cast<size*>(out) = {w, h};
    // Nothing beyond the header is wanted.
    gdk_pixbuf_loader_set_size(loader, 1, 1);
}

// The size of a picture from its header, without decoding it: the bytes are
// fed in small steps until the loader knows it.
size picture_header_size(std::string_view bytes) {
    auto* loader = gdk_pixbuf_loader_new();
    size found;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_header_size), &found);
    constexpr std::size_t step = 4096;
    // Stops feeding once the size is known (width above 0) or as soon as the loader rejects the
    // bytes.
    for (std::size_t at = 0; at < bytes.size() && found.width <= 0; at += step) {
        const std::size_t n = std::min(step, bytes.size() - at);
        if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), n, nullptr))
            break;
    }
    GError* error = nullptr;
    gdk_pixbuf_loader_close(loader, &error);  // an unfinished picture is expected here
    if (error) g_error_free(error);
    g_object_unref(loader);
    return found;
}

// Leaves the natural size in place when the wanted size has a side that is not positive or already
// equals it.
void on_wanted_size(GdkPixbufLoader* loader, int w, int h, gpointer wanted) {
    const auto* want = static_cast<const size*>(wanted);
    if (want->width > 0 && want->height > 0 && (want->width != w || want->height != h))
        gdk_pixbuf_loader_set_size(loader, want->width, want->height);
}

// Decodes a still picture at (w, h); nullptr when it does not decode.
std::shared_ptr<image> decode_at(std::string_view bytes, int w, int h) {
    size want{w, h};
    auto* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_wanted_size), &want);
    bool ok =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    // The loader is closed even after a failed write, and either failure makes ok false.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    auto result = pb ? image_from_pixbuf(pb) : nullptr;
    g_object_unref(loader);
    return result;
}

// The size, at most the natural one, at which a picture of size natural
// covers (w, h) with its own proportions.
size covering_size(size natural, int w, int h) {
    // The larger ratio is taken so the picture covers the box, capped at 1 so it is never
    // enlarged. For example, 400x200 into 100x100 gives max(0.25, 0.5) = 0.5, which is 200x100.
    if (natural.width <= 0 || natural.height <= 0) return natural;
    const double scale = std::min(
        1.0, std::max(static_cast<double>(w) / natural.width, static_cast<double>(h) / natural.height));
    return {std::max(1, static_cast<int>(std::lround(natural.width * scale))),
            std::max(1, static_cast<int>(std::lround(natural.height * scale)))};
}

}  // namespace

void animated_picture::set_attribute(std::string_view n, std::string_view v) {
    if (n == "file") {
        // A name in the skin source is read once the control has its window.
        std::string path(v);
        // A relative name with no window yet is only stored, and frames are cleared so attach
        // loads it; an absolute path is loaded at once.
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
        // The stored name is loaded only when no frames exist yet; frames that are already loaded
        // just get their timer started now that a window exists.
        if (frames_.empty()) pending = file_;
        start_timer_locked();
    }
    // set_file runs outside the lock because it takes tree_mutex itself and reads the file or skin
    // first.
    if (w && !pending.empty()) set_file(pending);
}

bool animated_picture::set_file(const std::string& path) {
    std::optional<std::string> bytes;
    // With no absolute path, no window or no skin, bytes stays empty, the frame list comes out
    // empty and set_file returns false.
    if (!path.empty() && path.front() == '/')
        bytes = read_file(path);
    else if (auto* w = host_window(); w && !path.empty())
        if (auto source = w->skin()) bytes = source->read(normalise_skin_name(path));

    size limit;
    {
        guard g(tree_mutex());
        limit = decode_limit_;
    }
    std::vector<frame_data> frames;
    std::shared_ptr<const std::string> still;
    size natural;
    // A still picture larger than the limit: decoded at the size that fits.
    if (bytes && limit.width > 0 && limit.height > 0 && gif_frame_count(*bytes) == 0) {
        natural = picture_header_size(*bytes);
        if (natural.width > limit.width || natural.height > limit.height) {
            const double scale = std::min(static_cast<double>(limit.width) / natural.width,
                                          static_cast<double>(limit.height) / natural.height);
            const int w = std::max(1, static_cast<int>(std::lround(natural.width * scale)));
            const int h = std::max(1, static_cast<int>(std::lround(natural.height * scale)));
            if (auto picture = decode_at(*bytes, w, h)) {
                frames.push_back({std::move(picture), 0});
                // The bytes are kept so decode_still_locked can decode a larger copy later.
                still = std::make_shared<const std::string>(std::move(*bytes));
            }
            // Cleared whether or not the reduced decode worked, so the full decode below is
            // skipped; after a failure frames stays empty.
            bytes.reset();
        }
    }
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
                // A negative delay means the frame stays up for ever, so nothing follows it.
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
    // After a full decode the natural size is the first frame's size; after a reduced decode it is
    // the header size found above.
    if (ok && !still) natural = {frames[0].picture->width(), frames[0].picture->height()};
    {
        guard g(tree_mutex());
        frames_ = std::move(frames);
        still_bytes_ = std::move(still);
        natural_ = ok ? natural : size{};
        // A new picture drops the cached drawing and starts again from frame 0 with no turn.
        drawn_.reset();
        file_ = path;
        current_ = 0;
        turns_ = 0;
        start_timer_locked();
    }
    invalidate();
    return ok;
}

// The caller holds tree_mutex. Without a window nothing happens, and attach starts the timer
// later. A timer runs only for more than one frame with a non-negative delay, and delays under 20
// ms are raised to 20.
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
            // The timer is set again after each step with the new frame's own delay, so every
            // frame keeps its own time.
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
        // Keeps the result in 0..3 even for negative turns: 1 plus -3 gives -2 % 4 = -2, then +4
        // gives 2, and % 4 leaves 2.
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
    return natural_;
}

void animated_picture::set_decode_limit(size limit) {
    guard g(tree_mutex());
    decode_limit_ = limit;
}

// The caller holds tree_mutex. It returns false when there is not exactly one frame or a new
// decode fails, and true when the current picture already covers the size asked for.
bool animated_picture::decode_still_locked(int w, int h) {
    if (frames_.size() != 1) return false;
    if (!still_bytes_) return true;  // decoded whole
    const size target = covering_size(natural_, w, h);
    const auto& now = frames_[0].picture;
    // For example, a 4000x3000 still held at 1000x750 and drawn at 2000x1000 needs max(0.5, 0.333)
    // = 0.5, which is 2000x1500, so it is decoded again.
    if (now->width() >= target.width && now->height() >= target.height) return true;
    auto picture = target.width >= natural_.width && target.height >= natural_.height
                       ? image::decode(*still_bytes_)
                       : decode_at(*still_bytes_, target.width, target.height);
    if (!picture) return false;
    frames_[0].picture = std::move(picture);
    drawn_.reset();
    // Decoded whole, the bytes are of no more use.
    if (frames_[0].picture->width() >= natural_.width && frames_[0].picture->height() >= natural_.height)
        still_bytes_.reset();
    return true;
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
    guard g(tree_mutex());
    if (frames_.empty()) return;
    // A placement with positive sides is offset from the control's top-left corner; otherwise the
    // whole bounds are used.
    rect dest = width_ > 0 && height_ > 0 ? rect{bounds_.left + x_, bounds_.top + y_,
                                                 bounds_.left + x_ + width_, bounds_.top + y_ + height_}
                                          : bounds_;
    if (dest.empty()) return;
    // The drawn size is the turned picture's: an odd turn swaps its sides.
    const bool swapped = turns_ % 2 == 1;
    const bool still = frames_.size() == 1;
    // The request uses the unturned sides: a 100x200 destination with one turn asks for 200x100.
    if (still &&
        !decode_still_locked(swapped ? dest.height() : dest.width(), swapped ? dest.width() : dest.height()))
        return;
    const image& picture = *frames_[current_].picture;
    // A still picture that fits the control is scaled and turned once for
    // the size drawn; a repaint draws that copy as it is.
    const bool keep =
        still && static_cast<long>(dest.width()) * dest.height() <=
                     static_cast<long>(std::max(bounds_.width(), 1)) * std::max(bounds_.height(), 1);
    if (!keep) {
        drawn_.reset();
    } else if (!drawn_ || drawn_->width() != dest.width() || drawn_->height() != dest.height() ||
               drawn_turns_ != turns_) {
        drawn_ = image::blank(dest.width(), dest.height());
        drawn_turns_ = turns_;
        cairo_t* scaled = cairo_create(drawn_->surface());
        draw_turned(scaled, picture, 0, 0, dest.width(), dest.height(), turns_);
        cairo_destroy(scaled);
        cairo_surface_flush(drawn_->surface());
    }
    // The placement may reach past the control, so drawing is clipped to its bounds.
    p.push_clip(bounds_);
    auto* cr = p.cairo();
    cairo_save(cr);
    if (drawn_) {
        cairo_set_source_surface(cr, drawn_->surface(), dest.left, dest.top);
        cairo_paint(cr);
    } else {
        draw_turned(cr, picture, dest.left, dest.top, dest.width(), dest.height(), turns_);
    }
    cairo_restore(cr);
    p.pop_clip();
}

}  // namespace uikit
