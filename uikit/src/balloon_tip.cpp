/*
 * Shows one balloon tip at a time: a borderless popup under an edit's caret, with a skin built
 * into the code, which hides itself after a fixed time. All popup work runs on the UI thread;
 * calls from other threads are posted there. State shared across threads lives in one static
 * record: the popup and its timer are used only on the UI thread, while the owning edit pointer is
 * atomic and the text is guarded by a mutex, so any thread can read them. The edit and window
 * hooks clear the balloon when its edit gets input or leaves its window.
 */
#include "uikit/balloon_tip.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "balloon_tip_hooks.h"
#include "host.h"
#include "uikit/app.h"
#include "uikit/container.h"
#include "uikit/edit.h"
#include "uikit/window.h"

namespace uikit {

namespace {

// Milliseconds before the timer set in show_now hides the tip: 10000 is ten seconds.
constexpr unsigned shown_ms = 10000;

const char* balloon_skin = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="10,10">
  <Font id="0" name="微软雅黑" size="12" default="true"/>
  <Label name="balloonText" bkcolor="#FFFFFFFF" bordercolor="#FF767676" bordersize="1" textcolor="#FF333333"
         textpadding="10,0,10,0"/>
</Window>)";

// Serves the inline skin under the single name BalloonTip.xml and nothing else, so the popup needs
// no skin file on disk.
class balloon_source final : public skin_source {
public:
    std::optional<std::string> read(std::string_view name) const override {
        if (name == "BalloonTip.xml") return std::string(balloon_skin);
        return std::nullopt;
    }
    std::string key() const override { return "uikit:balloon_tip"; }
};

class balloon_window final : public window {
public:
    std::string window_class_name() const override { return "BalloonTip"; }
    std::string skin_file() const override { return "BalloonTip.xml"; }
    std::shared_ptr<skin_source> skin() const override { return std::make_shared<balloon_source>(); }
    // Closed with its owner window: nothing shows any more.
    void on_final_message() override;
};

// The popup and its timer belong to the UI thread; the edit and the text are
// read from any thread.
struct balloon_state {
    std::unique_ptr<balloon_window> tip;
    std::uint64_t timer = 0;
    // Atomic because balloon_tip_forget and balloon_tip_input compare against it. The UI thread is
    // what changes it.
    std::atomic<const control*> owner{nullptr};
    std::mutex text_mutex;
    std::string text;
};

// A function-local static, built on first use and shared by every balloon call.
balloon_state& state() {
    static balloon_state s;
    return s;
}

// Clears the timer, owner and text but leaves the popup window to the caller. That lets
// on_final_message use it while the window is already closing.
void forget_shown() {
    auto& s = state();
    if (s.timer) ui_dispatcher().cancel_timer(s.timer);
    s.timer = 0;
    s.owner = nullptr;
    std::lock_guard g(s.text_mutex);
    s.text.clear();
}

void balloon_window::on_final_message() {
    // The check skips an older popup's final message, so it cannot wipe the state of a newer tip
    // that replaced it.
    if (state().tip.get() == this) forget_shown();
}

void hide_now() {
    // The state is cleared before the window is destroyed, so the final message it triggers finds
    // nothing left to forget.
    forget_shown();
    state().tip.reset();
}

void show_now(edit* e, const std::string& text) {
    // Any earlier balloon goes first. It also goes when the checks below fail, so a failed show
    // leaves no tip.
    hide_now();
    window* w = e->host_window();
    if (!w || !is_registered(w) || !e->shown() || text.empty()) return;
    auto tip = std::make_unique<balloon_window>();
    if (!tip->create(w, "", style_popup | style_tool | style_topmost | style_tooltip)) return;
    control* label = tip->find_control("balloonText", 0);
    if (!label) return;
    label->set_text(text);
    const size extent = label->measure_text(text);
    // The width adds 20 for the skin's 10-pixel text padding on each side and 2 for its 1-pixel
    // border. Text measured at 100x14 gives a 122x30 popup.
    const size sz{extent.width + 20 + 2, extent.height + 16};
    // The tip hangs just below the caret, its left edge a little before it.
    const rect caret = e->caret_rect();
    const point origin = w->position();
    const size screen = screen_size();
    int x = std::clamp(origin.x + caret.left - 10, 0, std::max(0, screen.width - sz.width));
    int y = origin.y + caret.bottom + 4;
    // If the tip would run past the screen's bottom, it is placed above the caret instead. With a
    // 1080 screen, origin.y 900, caret.bottom 160 and height 30, y is 1064 and 1094 exceeds 1080,
    // so y becomes 900 + caret.top - 34.
    if (y + sz.height > screen.height) y = origin.y + caret.top - 4 - sz.height;
    tip->resize(sz.width, sz.height);
    tip->move_to(x, std::max(0, y));
    // Shown without activation, so the keyboard focus stays in the edit.
    tip->show(show_kind::no_activate);
    auto& s = state();
    s.tip = std::move(tip);
    s.owner = e;
    {
        std::lock_guard g(s.text_mutex);
        s.text = text;
    }
    // The timer calls hide_now, which cancels the timer through forget_shown and drops the popup.
    s.timer = ui_dispatcher().add_timer(shown_ms, [] { hide_now(); });
}

}  // namespace

void show_balloon_tip(edit& e, std::string text) {
    edit* target = &e;
    if (is_ui_thread()) {
        show_now(target, text);
        return;
    }
    // The window pointer is taken now, so the posted task can check it is still registered before
    // touching the edit.
    window* w = e.host_window();
    post([target, w, text = std::move(text)] {
        // The edit's window may have gone meanwhile; its controls with it.
        if (w && is_registered(w)) show_now(target, text);
    });
}

void hide_balloon_tip() {
    if (is_ui_thread())
        hide_now();
    else
        post([] { hide_now(); });
}

// Returns a copy made under the lock. It is empty when no balloon is up.
std::string shown_balloon_tip() {
    auto& s = state();
    std::lock_guard g(s.text_mutex);
    return s.text;
}

void balloon_tip_input(const control* e) {
    if (e && state().owner == e) hide_now();
}

// Walks up from the owning edit. The balloon goes if the removed control is the edit itself or any
// of its ancestors.
void balloon_tip_forget(const control* removed) {
    auto& s = state();
    const control* owner = s.owner;
    if (!owner || !removed) return;
    for (const control* x = owner; x; x = x->parent())
        if (x == removed) {
            // The edit is about to go: nothing may compare against it any more.
            s.owner = nullptr;
            // Not hide_now: this may run off the UI thread, and hide_balloon_tip posts the work
            // there when it does.
            hide_balloon_tip();
            return;
        }
}

void balloon_tip_shutdown() {
    hide_now();
}

}  // namespace uikit
