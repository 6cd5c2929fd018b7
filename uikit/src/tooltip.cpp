/*
 * Shows one shared tooltip popup for the whole kit. tooltip_hover, which the window base calls,
 * hides any current tip and then, after delay_ms or at once when the delay is zero, calls show.
 * show creates the popup lazily from the built-in skin served by tooltip_source, sets its label
 * and places it near the pointer. All state lives in one function-local tooltip_state; only its
 * text is guarded by a mutex, so shown_tooltip can read it from another thread, and
 * set_tooltip_delay routes its write through invoke.
 */
#include "uikit/tooltip.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "host.h"
#include "tooltip_hooks.h"
#include "uikit/app.h"

namespace uikit {

namespace {

// The popup's skin is a single label named tooltipText, which show() looks up; its 6-pixel side
// padding and 1-pixel border match the +12+2 that show() adds to the width.
const char* tooltip_skin = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="10,10">
  <Font id="0" name="微软雅黑" size="12" default="true"/>
  <Label name="tooltipText" bkcolor="#FFFFFFFF" bordercolor="#FF8A8A8A" bordersize="1" textcolor="#FF333333"
         textpadding="6,0,6,0"/>
</Window>)";

class tooltip_source final : public skin_source {
public:
    std::optional<std::string> read(std::string_view name) const override {
        if (name == "ToolTip.xml") return std::string(tooltip_skin);
        return std::nullopt;
    }
    std::string key() const override { return "uikit:tooltip"; }
};

class tooltip_window final : public window {
public:
    std::string window_class_name() const override { return "ToolTip"; }
    std::string skin_file() const override { return "ToolTip.xml"; }
    // Each call makes a new source, and every source serves the same text.
    std::shared_ptr<skin_source> skin() const override { return std::make_shared<tooltip_source>(); }
};

// UI thread only, but for the text that shown_tooltip() reads.
struct tooltip_state {
    std::unique_ptr<tooltip_window> tip;
    const window* owner = nullptr;
    std::uint64_t timer = 0;
    unsigned delay_ms = 500;
    std::mutex text_mutex;
    std::string text;
};

tooltip_state& state() {
    static tooltip_state s;
    return s;
}

void cancel_timer() {
    auto& s = state();
    // A timer id of 0 means that no timer is pending.
    if (s.timer) ui_dispatcher().cancel_timer(s.timer);
    s.timer = 0;
}

void hide() {
    auto& s = state();
    cancel_timer();
    s.owner = nullptr;
    {
        std::lock_guard g(s.text_mutex);
        s.text.clear();
    }
    // Gone rather than hidden: a hidden tooltip would still count among the live windows.
    s.tip.reset();
}

void show(const window* owner, const std::string& text, point screen_point) {
    auto& s = state();
    cancel_timer();
    // Nothing shows unless is_registered accepts the owner; this matters when show runs from the
    // timer some time after the hover.
    if (!is_registered(owner)) return;
    if (!s.tip) {
        s.tip = std::make_unique<tooltip_window>();
        // The popup is created lazily, with no parent; if creation fails, the pointer is reset so
        // the next show tries again.
        if (!s.tip->create(nullptr, "", style_popup | style_tool | style_topmost | style_tooltip)) {
            s.tip.reset();
            return;
        }
    }
    auto* label = s.tip->find_control("tooltipText", 0);
    if (!label) return;
    label->set_text(text);
    auto extent = label->measure_text(text);
    // A 100x16 text gives a 114x24 window: 12 for the side padding, 2 for the border, and 8 of
    // height.
    size sz{extent.width + 12 + 2, extent.height + 8};
    auto screen = screen_size();
    // x is clamped so the tip stays on screen horizontally; on a screen 1920 wide, a tip 114 wide
    // with the pointer at x 1900 gets x 1806.
    int x = std::clamp(screen_point.x, 0, std::max(0, screen.width - sz.width));
    int y = screen_point.y + 20;
    // The tip goes 20 pixels below the pointer unless it would pass the bottom edge, and then 4
    // pixels above it; on a screen 1080 high, a tip 24 high with the pointer at y 1070 gives
    // 1090+24 > 1080, so y = 1042.
    if (y + sz.height > screen.height) y = screen_point.y - 4 - sz.height;
    s.tip->resize(sz.width, sz.height);
    s.tip->move_to(x, std::max(0, y));
    s.tip->show(show_kind::no_activate);
    std::lock_guard g(s.text_mutex);
    s.text = text;
}

}  // namespace

std::string shown_tooltip() {
    auto& s = state();
    std::lock_guard g(s.text_mutex);
    return s.text;
}

void set_tooltip_delay(unsigned ms) {
    invoke([ms] { state().delay_ms = ms; });
}

void tooltip_hover(const window* w, std::string text, point client_point) {
    auto& s = state();
    // Hovering over the tooltip window itself is ignored, so the tip does not dismiss itself.
    if (dynamic_cast<const tooltip_window*>(w)) return;
    // Every hover first hides the current tip and cancels any pending timer, so only the latest
    // hover's text can appear.
    hide();
    if (text.empty()) return;
    s.owner = w;
    auto pos = w->position();
    point screen{pos.x + client_point.x, pos.y + client_point.y};
    if (s.delay_ms == 0) {
        show(w, text, screen);
        return;
    }
    // The lambda captures the text and screen position by value, so the timer can show them after
    // this call has returned.
    s.timer = ui_dispatcher().add_timer(s.delay_ms, [w, text, screen] { show(w, text, screen); });
}

void tooltip_dismiss(const window* w) {
    // Only a dismiss from the owning window hides the tip; calls from other windows leave it
    // showing.
    if (state().owner == w) hide();
}

void tooltip_shutdown() {
    hide();
}

}  // namespace uikit
