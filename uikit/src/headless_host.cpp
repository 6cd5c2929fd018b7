// The host without a display: windows are records of their state, painting happens
// when someone asks for a picture, and the loop is the dispatcher's own.
#include "host.h"

namespace uikit {

namespace {

class headless_window;
// As a window manager would: the window last shown or presented has the user's
// attention until it is hidden or minimised. UI thread only.
headless_window* foreground_window = nullptr;

class headless_window final : public native_window {
public:
    // A new window starts hidden, neither minimised nor maximised, and only remembers its position
    // and client size.
    headless_window(point pos, size client) : pos_(pos), size_(client) {}
    ~headless_window() override {
        if (foreground_window == this) foreground_window = nullptr;
    }
    void show(show_kind kind) override {
        switch (kind) {
            case show_kind::hide:
                visible_ = false;
                break;
            case show_kind::normal:
            case show_kind::no_activate:
                visible_ = true;
                minimized_ = false;
                break;
            case show_kind::minimized:
                visible_ = true;
                minimized_ = true;
                break;
            case show_kind::maximized:
                visible_ = true;
                minimized_ = false;
                maximized_ = true;
                break;
            // Restore undoes one level: a maximised window that was minimised comes back
            // maximised, and a second restore clears maximised.
            case show_kind::restore:
                visible_ = true;
                if (minimized_)
                    minimized_ = false;
                else
                    maximized_ = false;
                break;
        }
        // Hidden or minimised windows give up the foreground; no_activate shows a window without
        // taking it, and every other visible kind takes it.
        if (!visible_ || minimized_) {
            if (foreground_window == this) foreground_window = nullptr;
        } else if (kind != show_kind::no_activate) {
            foreground_window = this;
        }
    }
    bool visible() const override { return visible_; }
    bool minimized() const override { return minimized_; }
    bool maximized() const override { return maximized_; }
    bool foreground() const override { return foreground_window == this; }
    void set_title(const std::string&) override {}
    void set_icon(const image&) override {}
    void move(int x, int y) override { pos_ = {x, y}; }
    void resize(int w, int h) override { size_ = {w, h}; }
    void set_shape(const std::vector<region_span>&) override {}
    void set_topmost(bool) override {}
    void set_sensitive(bool) override {}
    // Brings the window forward only when it is on screen; it never changes visibility itself.
    void present() override {
        if (visible_ && !minimized_) foreground_window = this;
    }
    void invalidate() override {}
    void begin_move_drag(point) override {}
    void begin_resize_drag(int, point) override {}
    // Nothing is drawn, so there is no picture to return.
    std::shared_ptr<image> capture() override { return nullptr; }

private:
    point pos_;
    size size_;
    bool visible_ = false, minimized_ = false, maximized_ = false;
};

class headless_overlay final : public native_overlay {
public:
    void set_picture(const std::shared_ptr<image>&) override {}
    void move(point) override {}
    void show(bool) override {}
};

class headless_host final : public host {
public:
    host_kind kind() const override { return host_kind::headless; }
    // The window, owner and style are ignored; only position and client size are kept.
    std::unique_ptr<native_window> create_window(window&, native_window*, unsigned, point pos,
                                                 size client) override {
        return std::make_unique<headless_window>(pos, client);
    }
    // When run_ready returns false and block is set, this waits for work without running it; the
    // next call runs it.
    void iterate(bool block) override {
        if (!ui_dispatcher().run_ready() && block) ui_dispatcher().wait_for_work();
    }
    // A fixed screen size, the same for every call.
    size screen() const override { return {1920, 1080}; }
    std::unique_ptr<native_overlay> create_overlay() override { return std::make_unique<headless_overlay>(); }
    // Text is kept in this host only, so it survives only as long as the host does.
    void set_clipboard_text(const std::string& text) override { clipboard_ = text; }
    std::string clipboard_text() override { return clipboard_; }

private:
    std::string clipboard_;
};

}  // namespace

std::unique_ptr<host> make_headless_host() {
    return std::make_unique<headless_host>();
}

}  // namespace uikit
