/*
 * Runs one skinned top-level window: builds its control tree from skin files, opens the native
 * window through the host, sends pointer, key, timer and close input to the controls, and keeps
 * their names, focus, timers and pictures. create and run_modal move work onto the UI thread
 * through on_ui, while close, post_message and deliver from other threads queue lambdas that carry
 * the alive_ token and do nothing once it is false. tree_mutex_ guards the tree and the pointers
 * into it (hot_, pushed_, focus_, tip_, first_press_), and state_mutex_ guards the timers, result_
 * and finished_. A window is opened by create, ended by do_close or teardown, and can be created
 * again afterwards, with a fresh token each time.
 */
#include "uikit/window.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "balloon_tip_hooks.h"
#include "control_set.h"
#include "host.h"
#include "input.h"
#include "painter.h"
#include "skin_builder.h"
#include "tooltip_hooks.h"
#include "uikit/app.h"
#include "uikit/button.h"
#include "uikit/container.h"
#include "uikit/edit.h"
#include "uikit/label.h"
#include "uikit/list.h"

namespace uikit {

namespace {

// Ids count up from 1 in construction order; atomic because windows may be constructed on any
// thread.
std::atomic<int> next_window_id{1};

// Decoded pictures shared by all windows, keyed by source and name.
struct image_cache {
    // One lock for the whole map; a picture that failed to decode is stored as nullptr, so the
    // failure is remembered too.
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<image>> images;
};
// Built on first use and shared by every window and by forget_images.
image_cache& images() {
    static image_cache c;
    return c;
}

// The files of the skins built into windows again and again (a list's row
// skin, once per row: thousands after a large drop), read from the source once.
class remembered_reads final : public skin_source {
public:
    explicit remembered_reads(std::shared_ptr<skin_source> source) : source_(std::move(source)) {}
    // The cache is checked under the lock, but the read itself runs outside it so a slow read does
    // not hold up other threads. Two threads missing the same name may both read it, and emplace
    // keeps the first copy. Only successful reads are kept: a missing file is asked of the source
    // again each time.
    std::optional<std::string> read(std::string_view name) const override {
        const std::string key(name);
        {
            std::lock_guard g(mutex_);
            if (auto it = files_.find(key); it != files_.end()) return it->second;
        }
        auto bytes = source_->read(name);
        if (bytes) {
            std::lock_guard g(mutex_);
            files_.emplace(key, *bytes);
        }
        return bytes;
    }
    // Passes the source's key through, so image keys made from this wrapper match those made from
    // the source itself.
    std::string key() const override { return source_->key(); }

private:
    std::shared_ptr<skin_source> source_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::string, std::less<>> files_;
};

// Makes every fully opaque pixel of exactly the mask colour fully transparent. The flush before
// touching the bytes and mark_dirty after are needed for cairo to see the change. For example,
// mask 0x123456 turns every pixel equal to 0xFF123456 into 0.
void apply_mask(image& img, color mask) {
    auto* s = img.surface();
    cairo_surface_flush(s);
    auto* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    std::uint32_t key = mask | 0xFF000000u;
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        for (int x = 0; x < img.width(); ++x)
            if (row[x] == key) row[x] = 0;
    }
    cairo_surface_mark_dirty(s);
}

// Runs on the UI thread: inline there, through the queue from other threads.
void on_ui(const std::function<void()>& f) {
    // Before the kit runs, or on the UI thread, f runs here and now; otherwise it goes to invoke.
    // Callers such as is_visible read a local that the lambda wrote as soon as on_ui returns.
    if (!kit_running() || is_ui_thread())
        f();
    else
        invoke(f);
}

}  // namespace

// Deleting on the UI thread lets the destructor's teardown touch native state there instead of on
// whatever thread dropped the last pointer.
void destroy_on_ui_thread::operator()(window* w) const {
    if (w) on_ui([w] { delete w; });
}

window::window()
    : controls_(std::make_unique<control_set>()),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      id_(next_window_id++) {}

// The native side and timers go first, on the UI thread; the tree is released after that, under
// the tree lock, so lookups from other threads see either the whole tree or none.
window::~window() {
    on_ui([this] { teardown(); });
    std::lock_guard g(tree_mutex_);
    root_.reset();
}

// Copied under life_mutex_ because do_create swaps in a new token; a lambda that took the old
// token keeps seeing it dead.
std::shared_ptr<std::atomic<bool>> window::life() const {
    std::lock_guard g(life_mutex_);
    return alive_;
}

void window::teardown() {
    // Marked dead before anything else, so work already queued for this object returns without
    // touching it.
    life()->store(false);
    {
        std::lock_guard g(state_mutex_);
        for (auto& [key, id] : timers_) ui_dispatcher().cancel_timer(id);
        timers_.clear();
    }
    // Only a window that is still open has a native side, registry entry and observers to tell.
    if (created_) {
        tooltip_dismiss(this);
        close_owned_windows();
        unregister_window(this);
        end_modal_over_owner();
        message gone;
        gone.kind = message_kind::destroy;
        // Observers get a copy of the list to walk, so one may remove itself while being called.
        for (auto& [id, observer] : decltype(observers_)(observers_)) observer(gone);
        native_.reset();
        created_ = false;
        // Windows kept above only because this one was above may now drop back.
        if (topmost_) release_borrowed_above();
    }
    // finished_ comes last and wakes run_modal callers on other threads.
    std::lock_guard g(state_mutex_);
    finished_ = true;
    closed_cv_.notify_all();
}

std::shared_ptr<skin_source> window::skin() const {
    return folder_skin_source(program_folder() + normalise_skin_name(skin_folder()));
}

// Makes no custom control for any kind.
std::unique_ptr<control> window::create_custom_control(std::string_view) {
    return nullptr;
}

// The whole creation runs on the UI thread, and its result is read back through ok.
bool window::create(window* owner, std::string title, unsigned style) {
    bool ok = false;
    on_ui([&] { ok = do_create(owner, std::move(title), style); });
    return ok;
}

bool window::do_create(window* owner, std::string title, unsigned style) {
    // A live window is not created twice; it must be closed first.
    if (created_) return false;
    // A dialog for a window that has gone would wait for a close nobody makes.
    if (owner && !owner->created_) return false;
    auto source = skin();
    if (!source) return false;
    // Fonts and defaults fill local tables and move into the window only once the build succeeded,
    // so a failed build leaves the window as it was.
    font_table fonts;
    std::map<std::string, std::string, std::less<>> defaults;
    skin_context ctx{&fonts, &defaults,
                     [this](std::string_view kind) { return create_custom_control(kind); }};
    auto built = build_skin(*source, skin_file(), ctx);
    if (!built) return false;
    {
        std::lock_guard g(tree_mutex_);
        // Pointers into the old tree are cleared before that tree is replaced.
        hot_ = pushed_ = focus_ = first_press_ = nullptr;
        tip_ = nullptr;
        root_ = std::move(built->root);
        fonts_ = std::move(fonts);
        defaults_ = std::move(defaults);
        skin_ = built->info;
        source_ = source;
        owner_ = owner;
        style_ = style;
        title_ = std::move(title);
        client_ = skin_.initial_size;
        // A skin with no usable initial size, such as 0 x 300, gets 400 x 300.
        if (client_.width <= 0 || client_.height <= 0) client_ = {400, 300};
        root_->attach(this, nullptr);
        // Layout is deferred until ensure_layout, which sets the root's bounds to the client area.
        layout_valid_ = false;
    }
    {
        std::lock_guard g(state_mutex_);
        // -1 until a close stores a result; run_modal and result() return it.
        result_ = -1;
        finished_ = false;
    }
    {
        // A fresh token: work queued for an earlier life of this object stays dead.
        std::lock_guard g(life_mutex_);
        alive_ = std::make_shared<std::atomic<bool>>(true);
    }
    // A dialog is created as a child of its owner's native window when the owner has one.
    native_ = current_host()->create_window(*this, owner && owner->native_ ? owner->native_.get() : nullptr,
                                            style, position_, client_);
    native_->set_title(title_);
    // The native window takes the row spans from region(), so round corners are cut out of it.
    native_->set_shape(region());
    // Opened while a window of the program is kept above, it comes above that one:
    // a dialog under it would leave its owner seemingly frozen.
    const bool above = (style & style_topmost) || (!(style & (style_menu | style_tooltip)) && above_shown());
    // An above that is only borrowed is given up again by release_borrowed_above once nothing
    // visible is kept above on its own account.
    topmost_ = above;
    above_borrowed_ = above && !(style & style_topmost);
    if (above) native_->set_topmost(true);
    if (accept_drops_) native_->accept_drops(true);
    created_ = true;
    // The class is read here, on the UI thread of a fully built object, so lookups
    // from any thread never call into a window that may be dying.
    register_window(this, window_class_name(), window::title());
    // Controls have their bounds before init_window and on_create run; setting layout_ready_ after
    // this ends the wait in find_control.
    ensure_layout();
    layout_ready_ = true;
    init_window();
    on_create();
    // The kit's first notification, once the program's own set-up is done.
    auto alive = life();
    // Posted rather than sent, so "windowinit" arrives after create has returned and never reaches
    // a window that died first.
    post([this, alive] {
        if (!*alive) return;
        notification n;
        n.type = "windowinit";
        n.target = this;
        deliver_now(n);
    });
    return true;
}

bool window::is_window() const {
    return created_;
}

int window::result() const {
    std::lock_guard g(state_mutex_);
    return result_;
}

// Always queued, even on the UI thread, so the close runs later from the loop; a close for an
// earlier life of the object is dropped by the token check.
void window::close(int result) {
    auto alive = life();
    post([this, alive, result] {
        if (*alive) do_close(result);
    });
}

void window::do_close(int result) {
    // A second close of a window already closed does nothing.
    if (!created_) return;
    tooltip_dismiss(this);
    // Owned windows end first, each with result_cancel, before this one's close message.
    close_owned_windows();
    message m;
    m.kind = message_kind::close;
    m.wparam = static_cast<std::uintptr_t>(result);
    // The handler sees the close, but what it answers does not stop it.
    handle_custom_message(m);
    {
        std::lock_guard g(state_mutex_);
        for (auto& [key, id] : timers_) ui_dispatcher().cancel_timer(id);
        timers_.clear();
    }
    // Hidden first, so nothing is seen while its owner is re-enabled and the native window is torn
    // down.
    if (native_) native_->show(show_kind::hide);
    end_modal_over_owner();
    message gone;
    gone.kind = message_kind::destroy;
    for (auto& [id, observer] : decltype(observers_)(observers_)) observer(gone);
    native_.reset();
    unregister_window(this);
    if (topmost_) release_borrowed_above();
    {
        std::lock_guard g(tree_mutex_);
        hot_ = pushed_ = first_press_ = nullptr;
        tip_ = nullptr;
        focus_ = nullptr;
    }
    {
        std::lock_guard g(state_mutex_);
        // Written under the state lock so result() and run_modal on other threads read a complete
        // result.
        result_ = result;
        created_ = false;
    }
    // Work queued for the window before its close finds it dead: once the waiters
    // below wake, the owner may destroy the object.
    life()->store(false);
    // The hook runs while the object is still valid and before any waiter is woken.
    on_final_message();
    // Waiters wake only now, when the UI thread is done with the object; the lock
    // makes the hook's writes theirs to read.
    std::lock_guard g(state_mutex_);
    finished_ = true;
    closed_cv_.notify_all();
}

void window::close_owned_windows() {
    // live_windows() gives the list to walk, but closing one window can also close others that it
    // owns.
    for (auto* w : live_windows()) {
        // An earlier close may have ended this one with its own owner.
        if (w == this || !is_registered(w) || w->owner_ != this) continue;
        w->do_close(result_cancel);
    }
}

void window::on_native_closed() {
    close(0);
}

// Clearing modal_ first makes a second call do nothing. The owner counts its running modal dialogs
// and is made sensitive and raised only when the last one ends: with two dialogs open, the first
// to end brings the count from 2 to 1 and the owner stays disabled.
void window::end_modal_over_owner() {
    if (!modal_) return;
    modal_ = false;
    if (!owner_) return;
    if (--owner_->modal_children_ == 0 && owner_->native_) {
        owner_->native_->set_sensitive(true);
        owner_->native_->present();
    }
}

// No message when the position has not changed; the lock is released before dispatch because
// handlers may call position().
void window::native_moved(point p) {
    {
        std::lock_guard g(tree_mutex_);
        if (position_ == p) return;
        position_ = p;
    }
    message m;
    m.kind = message_kind::move;
    m.where = p;
    dispatch_message(m);
}

// The new size invalidates layout and reshapes the corners; the host's state value goes in wparam.
void window::native_resized(size s, int state) {
    {
        std::lock_guard g(tree_mutex_);
        if (client_ == s) return;
        client_ = s;
        layout_valid_ = false;
    }
    if (native_) native_->set_shape(region());
    message m;
    m.kind = message_kind::size;
    m.where = {s.width, s.height};
    m.wparam = static_cast<std::uintptr_t>(state);
    dispatch_message(m);
}

// Shows the window and disables its owner on the UI thread. On the UI thread it then runs a nested
// loop until the window closes; on any other thread it waits for finished_, which do_close sets
// only after on_final_message. Returns -1 when the window was not open.
int window::run_modal() {
    bool shown = false;
    on_ui([&] {
        if (!created_) return;
        modal_ = true;
        if (owner_) {
            ++owner_->modal_children_;
            if (owner_->native_) owner_->native_->set_sensitive(false);
        }
        native_->show(show_kind::normal);
        native_->present();
        shown = true;
        message m;
        m.kind = message_kind::show_window;
        m.wparam = 1;
        dispatch_message(m);
    });
    if (!shown) return -1;
    if (is_ui_thread()) {
        run_until([this] { return !created_; });
    } else {
        std::unique_lock lock(state_mutex_);
        closed_cv_.wait(lock, [this] { return finished_; });
        return result_;
    }
    // result() takes the state lock; do_close stored the value before created_ went false.
    return result();
}

// Every kind but hide reports shown (wparam 1); hiding a window kept above may let borrowers drop
// back.
void window::show(show_kind kind) {
    on_ui([&] {
        if (!native_) return;
        native_->show(kind);
        if (topmost_ && kind == show_kind::hide) release_borrowed_above();
        message m;
        m.kind = message_kind::show_window;
        m.wparam = kind == show_kind::hide ? 0 : 1;
        dispatch_message(m);
    });
}

void window::activate() {
    on_ui([&] {
        if (!native_) return;
        // A minimised or hidden window is restored first, since presenting alone may not bring it
        // back.
        if (native_->minimized() || !native_->visible()) native_->show(show_kind::restore);
        native_->present();
    });
}

// An explicit choice ends any borrowing: the window then stays above or not until told otherwise.
void window::set_topmost(bool on) {
    on_ui([&] {
        if (!native_) return;
        topmost_ = on;
        above_borrowed_ = false;
        native_->set_topmost(on);
    });
}

// Called after this window was hidden or its native part reset, so above_shown no longer counts
// it. Each borrower drops back only when no other window is still above in its own right.
void window::release_borrowed_above() {
    for (auto* w : live_windows()) {
        if (!w->above_borrowed_ || !w->native_ || w->above_shown()) continue;
        w->above_borrowed_ = false;
        w->topmost_ = false;
        w->native_->set_topmost(false);
    }
}

// Only windows kept above for their own sake count: not menus or tips, not borrowers, not ones
// without a native window. A minimised one still counts while the native side says it is visible.
bool window::above_shown() const {
    for (auto* w : live_windows()) {
        // Menus and tips are kept above only while the pointer or keyboard is on them,
        // and a window kept above for another's sake goes down with that one.
        if (w == this || !w->topmost_ || w->above_borrowed_ || (w->style_ & (style_menu | style_tooltip)) ||
            !w->native_)
            continue;
        // Also when it was asked to minimise: a desktop may refuse that.
        if (w->native_->visible()) return true;
    }
    return false;
}

bool window::is_visible() const {
    // Each query reads the native state on the UI thread and is false while there is no native
    // window.
    bool v = false;
    on_ui([&] { v = native_ && native_->visible(); });
    return v;
}

bool window::is_minimized() const {
    bool v = false;
    on_ui([&] { v = native_ && native_->minimized(); });
    return v;
}

bool window::is_foreground() const {
    bool v = false;
    on_ui([&] { v = native_ && native_->foreground(); });
    return v;
}

bool window::is_maximized() const {
    bool v = false;
    on_ui([&] { v = native_ && native_->maximized(); });
    return v;
}

// Centres over the owner when it is open, else over the screen, clamped to 0. A 400 x 300 window
// on a 1920 x 1080 screen goes to (760, 390); over an owner at (50, 50) sized 200 x 100 it would
// go to (-50, -50), clamped to (0, 0).
void window::center() {
    on_ui([&] {
        rect area{0, 0, screen_size().width, screen_size().height};
        if (owner_ && owner_->created_) {
            auto p = owner_->position();
            auto s = owner_->client_size();
            area = {p.x, p.y, p.x + s.width, p.y + s.height};
        }
        auto s = client_size();
        int x = area.left + (area.width() - s.width) / 2, y = area.top + (area.height() - s.height) / 2;
        move_to(std::max(0, x), std::max(0, y));
    });
}

// The position is stored before the native move, so a native_moved with the same point afterwards
// finds it unchanged and sends nothing more; this method itself always sends a move message.
void window::move_to(int x, int y) {
    on_ui([&] {
        {
            std::lock_guard g(tree_mutex_);
            position_ = {x, y};
        }
        if (native_) native_->move(x, y);
        message m;
        m.kind = message_kind::move;
        m.where = {x, y};
        dispatch_message(m);
    });
}

// Layout is invalidated, and the shape is recomputed for the new size before the repaint.
void window::resize(int width, int height) {
    on_ui([&] {
        {
            std::lock_guard g(tree_mutex_);
            client_ = {width, height};
            layout_valid_ = false;
        }
        if (native_) {
            native_->resize(width, height);
            native_->set_shape(region());
            native_->invalidate();
        }
        message m;
        m.kind = message_kind::size;
        m.where = {width, height};
        dispatch_message(m);
    });
}

point window::position() const {
    std::lock_guard g(tree_mutex_);
    return position_;
}

size window::client_size() const {
    std::lock_guard g(tree_mutex_);
    return client_;
}

// The stored title and the registry change on the calling thread, so lookups by title see it at
// once; the native title changes on the UI thread.
void window::set_title(std::string title) {
    {
        std::lock_guard g(tree_mutex_);
        title_ = title;
    }
    retitle_window(this, title);
    on_ui([&] {
        if (native_) native_->set_title(title);
    });
}

std::string window::title() const {
    std::lock_guard g(tree_mutex_);
    return title_;
}

// The icon is kept even without a native window, but is applied only while one exists.
void window::set_icon(std::shared_ptr<image> icon) {
    on_ui([&] {
        icon_ = icon;
        if (native_ && icon_) native_->set_icon(*icon_);
    });
}

// One span per row from left cut to right edge; corners follow an ellipse with half-axes of half
// round_corner. With round_corner 8 x 8 (rx = ry = 4), row 0 has dy 3.5, t about 0.234 and a cut
// of 2, so it spans {2, width - 2}; row 3 has dy 0.5 and a cut of 0. A height of 0 gives no rows.
std::vector<region_span> window::region() const {
    size s = client_size();
    size round;
    {
        std::lock_guard g(tree_mutex_);
        round = skin_.round_corner;
    }
    std::vector<region_span> rows(static_cast<std::size_t>(std::max(s.height, 0)), region_span{0, s.width});
    double rx = round.width / 2.0, ry = round.height / 2.0;
    if (rx <= 0 || ry <= 0) return rows;
    for (int y = 0; y < s.height; ++y) {
        double dy = 0;
        if (y < ry)
            dy = ry - y - 0.5;
        else if (y >= s.height - ry)
            dy = y + 0.5 - (s.height - ry);
        if (dy <= 0) continue;
        double t = std::max(0.0, 1.0 - (dy * dy) / (ry * ry));
        int cut = static_cast<int>(std::lround(rx - rx * std::sqrt(t)));
        // max keeps the right end from falling left of the cut on a window narrower than its
        // corners.
        rows[static_cast<std::size_t>(y)] = {cut, std::max(cut, s.width - cut)};
    }
    return rows;
}

// Window timers are keyed with a null control, so their ids never clash with a control's.
bool window::set_timer(unsigned id, unsigned period_ms) {
    return set_control_timer(nullptr, id, period_ms);
}

void window::kill_timer(unsigned id) {
    kill_control_timer(nullptr, id);
}

// False before the kit runs. Setting an id again first kills the old timer, so each (control, id)
// has at most one. A tick after the window closed or died does nothing; a control's tick goes to
// that control, a window's to dispatch_message.
bool window::set_control_timer(control* c, unsigned id, unsigned period_ms) {
    if (!kit_running()) return false;
    kill_control_timer(c, id);
    auto alive = life();
    auto tid = ui_dispatcher().add_timer(period_ms, [this, alive, c, id] {
        if (!*alive || !created_) return;
        if (c) {
            input_event e;
            e.kind = input_event::timer;
            e.timer_id = id;
            c->do_event(e);
        } else {
            message m;
            m.kind = message_kind::timer;
            m.wparam = id;
            dispatch_message(m);
        }
    });
    // The map entry is what lets kill_control_timer, do_close and forget_control cancel the timer.
    std::lock_guard g(state_mutex_);
    timers_[{c, id}] = tid;
    return true;
}

void window::kill_control_timer(control* c, unsigned id) {
    std::lock_guard g(state_mutex_);
    auto it = timers_.find({c, id});
    if (it == timers_.end()) return;
    ui_dispatcher().cancel_timer(it->second);
    timers_.erase(it);
}

// Observers see every message before the window's own handler, and they see it even when the
// handler takes it.
void window::dispatch_message(message m) {
    // A copy: an observer may remove itself.
    for (auto& [id, observer] : decltype(observers_)(observers_)) observer(m);
    const bool handled = handle_custom_message(m);
    // A dialog waits for a user who is leaving: unless it answers the end of
    // the session itself, it ends as cancelled, so whoever runs it goes on.
    if (!handled && m.kind == message_kind::query_end_session && modal_ && is_window()) close(result_cancel);
}

// Runs on the UI thread, so ids from next_observer_ are handed out in one order and never reused.
int window::add_message_observer(std::function<void(const message&)> observer) {
    int id = 0;
    on_ui([&] {
        id = next_observer_++;
        observers_.emplace_back(id, std::move(observer));
    });
    return id;
}

// An id that is not there, or was already removed, is ignored.
void window::remove_message_observer(int id) {
    on_ui([&] { std::erase_if(observers_, [id](const auto& o) { return o.first == id; }); });
}

void window::accept_drop_files(bool accept) {
    // Stored on the calling thread, so a window not yet created turns drops on in do_create.
    accept_drops_ = accept;
    on_ui([&] {
        if (native_) native_->accept_drops(accept);
    });
}

bool window::accepts_drop_files() const {
    return accept_drops_;
}

// Dispatched later from the queue; dropped if the window closes or dies before then.
void window::post_message(message m) {
    auto alive = life();
    post([this, alive, m]() mutable {
        if (*alive) dispatch_message(std::move(m));
    });
}

control* window::root() const {
    std::lock_guard g(tree_mutex_);
    return root_.get();
}

// Callers such as control_at and render already hold the tree lock when they call this. The root
// is laid out over the whole client area once per invalidation.
void window::ensure_layout() const {
    std::lock_guard g(tree_mutex_);
    if (layout_valid_ || !root_) return;
    layout_valid_ = true;
    root_->set_bounds({0, 0, client_.width, client_.height});
}

// Off the UI thread it polls every 100 ms until layout is ready or the timeout passes: with 250 ms
// it checks near 0, 100 and 200 ms and gives up near 300. On the UI thread it returns null at
// once. Answers are cached in found_, a null answer included; a cached control is used only while
// still enlisted.
control* window::find_control(std::string_view name, int timeout_ms) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        if (layout_ready_) {
            std::lock_guard g(tree_mutex_);
            if (!root_) return nullptr;
            std::string key(name);
            if (auto it = found_.find(key);
                it != found_.end() && (!it->second || controls_->contains(it->second)))
                return const_cast<control*>(it->second);
            // Unnamed controls are not indexed: a look-up of no name walks.
            const control* hit = key.empty() ? root_->find(name) : first_named(key);
            found_[std::move(key)] = hit;
            return const_cast<control*>(hit);
        }
        if (is_ui_thread() || std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

namespace {

// The ranks find() passes from the root down to c, c itself last as 0: of two
// controls, find() meets first the one whose path is less. False when find()
// never reaches c from the root.
bool find_path(const control* c, const control* root, std::vector<long>& path) {
    // Ranks are collected from c upward and then reversed, so the root's rank comes first and c's
    // 0 comes last: a control at rank 1 under a child at rank 2 of the root has the path [2, 1,
    // 0].
    path.clear();
    path.push_back(0);
    for (const control* x = c; x != root; x = x->parent()) {
        const container* parent = x->parent();
        // A control whose chain of parents stops before the root is not in this tree.
        if (!parent) return false;
        const long rank = parent->find_rank(x);
        if (rank == container::never_found) return false;
        path.push_back(rank);
    }
    std::reverse(path.begin(), path.end());
    return true;
}

}  // namespace

// Runs under the tree lock. A single control is returned only if find() still reaches it; among
// several with one name, the one with the least path wins, since vectors compare element by
// element.
const control* window::first_named(const std::string& name) const {
    auto it = named_.find(name);
    if (it == named_.end()) return nullptr;
    const named_controls& named = it->second;
    if (!named.more) {
        std::vector<long> path;
        return find_path(named.one, root_.get(), path) ? named.one : nullptr;
    }
    const control* first = nullptr;
    std::vector<long> first_path, path;
    named.more->for_each([&](const void* p) {
        const auto* c = static_cast<const control*>(p);
        if (!find_path(c, root_.get(), path)) return;
        if (!first || path < first_path) {
            first = c;
            first_path.swap(path);
        }
    });
    return first;
}

// Empty names are never indexed; only their cached answer is dropped. The first control of a name
// goes in one, and a second moves both into a set. The name's cached answer goes because the first
// match may now differ.
void window::index_name(const control* c, const std::string& name) {
    if (name.empty()) {
        forget_found_name(name);
        return;
    }
    named_controls& named = named_[name];
    if (!named.one && !named.more) {
        named.one = c;
    } else {
        if (!named.more) {
            named.more = std::make_unique<control_set>();
            named.more->insert(named.one);
        }
        named.more->insert(c);
    }
    forget_found_name(name);
}

// With a set the control leaves it, and the name goes once the set is empty; a single entry goes
// only if it is this control.
void window::unindex_name(const control* c, const std::string& name) {
    if (name.empty()) {
        forget_found_name(name);
        return;
    }
    auto it = named_.find(name);
    if (it == named_.end()) return;
    named_controls& named = it->second;
    if (named.more) {
        named.more->erase(c);
        if (named.more->size() == 0) named_.erase(it);
    } else if (named.one == c) {
        named_.erase(it);
    }
    forget_found_name(name);
}

void window::forget_found_name(const std::string& name) {
    if (!found_.empty()) found_.erase(name);
}

bool window::holds_control(const control* c) const {
    std::lock_guard g(tree_mutex_);
    return controls_->contains(c);
}

// Indexed only when newly added, since insert reports whether the control was new; a second enlist
// does nothing.
void window::enlist_control(const control* c) {
    std::lock_guard g(tree_mutex_);
    if (controls_->insert(c)) index_name(c, c->name_);
}

// Controls not enlisted are not indexed, so a rename of one changes nothing.
void window::rename_control(const control* c, const std::string& old_name) {
    std::lock_guard g(tree_mutex_);
    if (!controls_->contains(c)) return;
    unindex_name(c, old_name);
    index_name(c, c->name_);
}

// Cached answers for unique names stay, since a move cannot change them; answers for the empty
// name or for shared names are dropped.
void window::forget_found() {
    std::lock_guard g(tree_mutex_);
    // A move changes which comes first only among controls that share a name.
    for (auto it = found_.begin(); it != found_.end();) {
        auto named = named_.find(it->first);
        if (it->first.empty() || (named != named_.end() && named->second.more))
            it = found_.erase(it);
        else
            ++it;
    }
}

// Removal from the option group comes with leaving the window, so group_selected never meets a
// control that has gone.
void window::delist_control(const control* c) {
    std::lock_guard g(tree_mutex_);
    if (!controls_->erase(c)) return;
    grouped_.erase(c);
    unindex_name(c, c->name_);
}

// Only enlisted options join a group; leaving a group needs no check.
void window::group_option(const option* o, bool grouped) {
    std::lock_guard g(tree_mutex_);
    if (!grouped)
        grouped_.erase(o);
    else if (controls_->contains(o))
        grouped_.insert(o);
}

control* window::control_at(point p) const {
    std::lock_guard g(tree_mutex_);
    ensure_layout();
    return root_ ? root_->control_at(p) : nullptr;
}

// Builds an item skin from the window's source wrapped in remembered_reads. The wrapper is made
// again only when the source changes, so repeated builds such as one per list row read each file
// once. The build runs under the tree lock because it writes the window's font and default tables.
std::unique_ptr<control> window::build(std::string_view file) const {
    std::shared_ptr<skin_source> source;
    {
        std::lock_guard g(tree_mutex_);
        source = source_;
    }
    if (!source) source = skin();
    if (!source) return nullptr;
    {
        std::lock_guard g(tree_mutex_);
        if (built_from_ != source) {
            built_from_ = source;
            remembered_ = std::make_shared<remembered_reads>(source);
        }
        source = remembered_;
    }
    // Item skins share the window's fonts and defaults; a <Window> wrapper may add fonts.
    std::lock_guard g(tree_mutex_);
    auto* self = const_cast<window*>(this);
    skin_context ctx{&self->fonts_, &self->defaults_,
                     [self](std::string_view kind) { return self->create_custom_control(kind); }};
    auto built = build_skin(*source, file, ctx);
    if (!built) return nullptr;
    return std::move(built->root);
}

size window::measure_text(int font_id, std::string_view text) const {
    std::lock_guard g(tree_mutex_);
    return uikit::measure_text(fonts_, font_id, text);
}

control* window::focused_control() const {
    std::lock_guard g(tree_mutex_);
    return focus_;
}

bool window::focus_takes_text() const {
    std::lock_guard g(tree_mutex_);
    return focus_ && focus_->takes_text();
}

void window::send_notify(control* sender, std::string type, std::uintptr_t wparam, std::intptr_t lparam) {
    notification n;
    n.type = std::move(type);
    n.sender = sender;
    n.wparam = wparam;
    n.lparam = lparam;
    deliver(std::move(n));
}

// On the UI thread the notification is handled now; from other threads a copy is queued and
// dropped if the window dies first.
void window::deliver(notification n) {
    n.target = this;
    if (is_ui_thread()) {
        deliver_now(n);
        return;
    }
    auto alive = life();
    post([this, alive, n]() mutable {
        if (*alive) deliver_now(n);
    });
}

// Handlers are copied under the lock so they run without it and may change the list. The first one
// that returns true ends delivery; otherwise the window's notify gets it.
void window::deliver_now(notification& n) {
    std::vector<std::function<bool(notification&)>> handlers;
    if (n.sender) {
        std::lock_guard g(tree_mutex_);
        handlers = n.sender->notify_handlers_;
    }
    for (auto& h : handlers)
        if (h(n)) return;
    notify(n);
}

// Repaints coalesce: while one is queued, repaint_pending_ is already true and further calls
// return. It is cleared before the native invalidate, so a change made during the paint queues
// another repaint.
void window::invalidate() {
    if (!created_ || repaint_pending_.exchange(true)) return;
    auto alive = life();
    post([this, alive] {
        if (!*alive) return;
        repaint_pending_ = false;
        if (native_) native_->invalidate();
    });
}

void window::invalidate_layout() {
    {
        std::lock_guard g(tree_mutex_);
        layout_valid_ = false;
    }
    invalidate();
}

// Any pointer into c's subtree is cleared, found by walking parents up from it. Timers of controls
// in the subtree are cancelled and their entries erased. The tree lock is taken before the state
// lock.
void window::forget_control(control* c) {
    std::lock_guard g(tree_mutex_);
    // The control and everything under it leave the window.
    auto inside = [c](const control* x) {
        for (; x; x = x->parent_)
            if (x == c) return true;
        return false;
    };
    if (inside(hot_)) hot_ = nullptr;
    if (inside(tip_)) {
        tip_ = nullptr;
        // The tooltip of a control that leaves goes with it.
        if (is_ui_thread()) {
            tooltip_dismiss(this);
        } else {
            auto alive = life();
            post([this, alive] {
                if (*alive) tooltip_dismiss(this);
            });
        }
    }
    if (inside(pushed_)) pushed_ = nullptr;
    if (inside(focus_)) focus_ = nullptr;
    if (inside(first_press_)) first_press_ = nullptr;
    balloon_tip_forget(c);
    std::lock_guard s(state_mutex_);
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->first.first && inside(it->first.first)) {
            ui_dispatcher().cancel_timer(it->second);
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
}

// Off the UI thread the change is queued and dropped if the window dies first.
void window::set_focus_to(control* c) {
    auto alive = life();
    if (!is_ui_thread()) {
        post([this, alive, c] {
            if (*alive) focus_now(c);
        });
        return;
    }
    focus_now(c);
}

// No change if c already has the focus. The old control hears kill_focus and "killfocus" before
// the new one hears set_focus and "setfocus"; a null c just takes the focus away.
void window::focus_now(control* c) {
    control* old;
    {
        std::lock_guard g(tree_mutex_);
        if (focus_ == c) return;
        old = focus_;
        focus_ = c;
    }
    if (old) {
        input_event e;
        e.kind = input_event::kill_focus;
        old->do_event(e);
        send_notify(old, "killfocus");
    }
    if (c) {
        input_event e;
        e.kind = input_event::set_focus;
        c->do_event(e);
        send_notify(c, "setfocus");
    }
    invalidate();
}

// Other options of the same group are collected under the lock and deselected after it is
// released, so set_selected is called without the tree lock held.
void window::group_selected(control* selected, const std::string& group) {
    std::vector<option*> others;
    {
        std::lock_guard g(tree_mutex_);
        for (const control* c : grouped_) {
            // grouped_ only ever holds what group_option was given, so the cast back to option
            // holds.
            auto* o = static_cast<option*>(const_cast<control*>(c));
            if (o != selected && o->group_ == group && o->selected_) others.push_back(o);
        }
    }
    for (auto* o : others) o->set_selected(false, true);
}

std::shared_ptr<image> window::load_image(const std::string& image_file) const {
    std::string file = image_file;
    color mask = 0;
    // A "|mask=<decimal>" suffix is parsed off the name: "x.png|mask=255" loads x.png with mask
    // 255.
    if (auto bar = file.find("|mask="); bar != std::string::npos) {
        mask = static_cast<color>(std::stoul(file.substr(bar + 6)));
        file.resize(bar);
    }
    if (file.empty()) return nullptr;
    std::shared_ptr<skin_source> source;
    {
        std::lock_guard g(tree_mutex_);
        source = source_;
    }
    std::string key;
    // A name starting with '/' is a file on disk; any other name is read from the window's skin.
    bool absolute = file.front() == '/';
    if (absolute) {
        // Pictures written by the program (QR codes, thumbnails) change under the same name.
        struct stat st {};
        if (stat(file.c_str(), &st) != 0) return nullptr;
        key = file + "@" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
              "/" + std::to_string(st.st_size);
    } else {
        if (!source) return nullptr;
        key = source->key() + "|" + normalise_skin_name(file);
    }
    key += "|" + std::to_string(mask);
    auto& cache = images();
    {
        std::lock_guard g(cache.mutex);
        auto it = cache.images.find(key);
        if (it != cache.images.end()) return it->second;
    }
    std::optional<std::string> bytes;
    if (absolute) {
        // A path on disk is split into its folder, ending in '/', and the name within it.
        auto dir = file.substr(0, file.rfind('/') + 1);
        bytes = folder_skin_source(dir)->read(file.substr(dir.size()));
    } else {
        bytes = source->read(file);
    }
    // A failed read or decode gives nullptr, which is cached under the key like a picture.
    auto img = bytes ? image::decode(*bytes) : nullptr;
    if (img && mask) apply_mask(*img, mask);
    std::lock_guard g(cache.mutex);
    if (absolute) {
        // Earlier versions of a rewritten file are of no further use.
        auto prefix = file + "@";
        // Entries for other versions of the same file share the "<path>@" prefix and sort
        // together, so lower_bound finds them all and they are erased.
        for (auto it = cache.images.lower_bound(prefix);
             it != cache.images.end() && it->first.rfind(prefix, 0) == 0;)
            it = cache.images.erase(it);
    }
    cache.images[key] = img;
    return img;
}

// Only paths on disk are handled. "/a/b.png" drops every version and mask of that file; "/a/"
// drops everything under that folder.
void forget_images(const std::string& path) {
    if (path.empty() || path.front() != '/') return;
    // A file's entries are "<path>@<version>|<mask>"; a folder's files all start with it.
    const std::string prefix = path.back() == '/' ? path : path + "@";
    auto& cache = images();
    std::lock_guard g(cache.mutex);
    for (auto it = cache.images.lower_bound(prefix);
         it != cache.images.end() && it->first.rfind(prefix, 0) == 0;)
        it = cache.images.erase(it);
}

// Paints the tree into a new image over the skin's background colour, then fades the round
// corners. Only pixels in the corner boxes are sampled, on a 4 x 4 grid; inside() clamps the
// sample to the inner rectangle and tests the normalised ellipse. A pixel with all 16 samples
// inside is kept as it is.
std::shared_ptr<image> window::render() const {
    std::lock_guard g(tree_mutex_);
    ensure_layout();
    auto img = image::blank(client_.width, client_.height);
    auto* cr = cairo_create(img->surface());
    {
        painter p(cr, this, fonts_);
        p.fill({0, 0, client_.width, client_.height}, skin_.bk_color);
        if (root_ && root_->visible_) root_->paint(p);
    }
    cairo_destroy(cr);
    // Outside the round corners the window is not there; the corners' edge pixels
    // keep the share of them that lies inside, so the curve is drawn smooth.
    size round;
    {
        std::lock_guard g(tree_mutex_);
        round = skin_.round_corner;
    }
    double rx = round.width / 2.0, ry = round.height / 2.0;
    auto* s = img->surface();
    cairo_surface_flush(s);
    auto* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    int w = img->width(), h = img->height();
    auto inside = [&](double px, double py) {
        double cx = px < rx ? rx : (px > w - rx ? w - rx : px);
        double cy = py < ry ? ry : (py > h - ry ? h - ry : py);
        double dx = (px - cx) / rx, dy = (py - cy) / ry;
        return dx * dx + dy * dy <= 1.0;
    };
    if (rx > 0 && ry > 0) {
        int cw = static_cast<int>(std::ceil(rx)), ch = static_cast<int>(std::ceil(ry));
        for (int y = 0; y < h; ++y) {
            if (y >= ch && y < h - ch) continue;
            auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
            for (int x = 0; x < w; ++x) {
                if (x >= cw && x < w - cw) continue;
                int hits = 0;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) hits += inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
                if (hits == 16) continue;
                // Premultiplied: every channel scales with the coverage.
                std::uint32_t p = row[x], out = 0;
                // Cairo's ARGB32 is premultiplied, so alpha and colour scale together: with 8 of
                // 16 samples inside, 0xFF808080 becomes 0x7F404040.
                for (int shift = 0; shift < 32; shift += 8)
                    out |= (((p >> shift) & 0xFF) * static_cast<std::uint32_t>(hits) / 16) << shift;
                row[x] = out;
            }
        }
    }
    cairo_surface_mark_dirty(s);
    return img;
}

bool window::save_png(const std::string& path) const {
    return render()->save_png(path);
}

// The caption's right and bottom are insets from the client edges; a negative bottom reaches to
// the client's bottom. With a caption of {0, 0, 0, 30} on a 400-wide window, x in [0, 400) and y
// in [0, 30) are inside it.
bool window::in_caption(point p) const {
    std::lock_guard g(tree_mutex_);
    const rect& c = skin_.caption;
    int bottom = c.bottom < 0 ? client_.height : c.bottom;
    return p.x >= c.left && p.x < client_.width - c.right && p.y >= c.top && p.y < bottom;
}

// Bits are 1 left, 2 right, 4 top and 8 bottom, so corners combine: with a 4-pixel box on 400 x
// 300, (1, 1) gives 5 and (399, 150) gives 2.
int window::size_box_edge(point p) const {
    std::lock_guard g(tree_mutex_);
    const rect& b = skin_.size_box;
    int edge = 0;
    if (p.x < b.left) edge |= 1;
    if (p.x >= client_.width - b.right) edge |= 2;
    if (p.y < b.top) edge |= 4;
    if (p.y >= client_.height - b.bottom) edge |= 8;
    return edge;
}

// The old control gets its leave before the new one gets its enter. Each event goes to do_event
// and then out as a notification, which may be queued.
void window::update_hot(control* c, point p) {
    control* old;
    {
        std::lock_guard g(tree_mutex_);
        if (hot_ == c) return;
        old = hot_;
        hot_ = c;
    }
    if (old) {
        input_event e;
        e.kind = input_event::mouse_leave;
        e.where = p;
        old->do_event(e);
        notification n;
        n.type = "mouseleave";
        n.sender = old;
        n.where = p;  // a container tells a move onto its child from a leave
        deliver(std::move(n));
    }
    if (c) {
        input_event e;
        e.kind = input_event::mouse_enter;
        e.where = p;
        c->do_event(e);
        notification n;
        n.type = "mouseenter";
        n.sender = c;
        n.where = p;
        deliver(std::move(n));
    }
}

// Callers hold the tree lock. The owner is the nearest control, going up from the one under the
// pointer, that has tooltip text.
const control* window::tooltip_owner_at(point p) const {
    ensure_layout();
    const control* c = root_ ? root_->control_under(p, pointer_use::tooltip) : nullptr;
    while (c && c->tooltip_.empty()) c = c->parent_;
    return c;
}

// The tip is told only when the owner changes; with no owner the text is empty.
void window::follow_tooltip(point p) {
    const control* owner;
    std::string text;
    {
        std::lock_guard g(tree_mutex_);
        owner = tooltip_owner_at(p);
        if (owner == tip_) return;
        tip_ = owner;
        if (owner) text = owner->tooltip_;
    }
    tooltip_hover(this, std::move(text), p);
}

// tip_ becomes the owner now under the pointer, so the dismissed tip stays away until the pointer
// reaches a different owner.
void window::press_tooltip_away(point p) {
    {
        std::lock_guard g(tree_mutex_);
        tip_ = tooltip_owner_at(p);
    }
    tooltip_dismiss(this);
}

// The handler may take the move. While a button is held, the pressed control gets every move and
// hot and tooltip tracking stop.
void window::input_mouse_move(point p) {
    message m;
    m.kind = message_kind::mouse_move;
    m.where = p;
    if (handle_custom_message(m)) return;
    control* hit = control_at(p);
    control* pushed;
    {
        std::lock_guard g(tree_mutex_);
        pushed = pushed_;
    }
    if (!pushed) {
        update_hot(hit, p);
        follow_tooltip(p);
    }
    control* target = pushed ? pushed : hit;
    if (target) {
        input_event e;
        e.kind = input_event::mouse_move;
        e.where = p;
        target->do_event(e);
    }
}

// While a button is held the pressed control stays hot.
void window::input_mouse_leave() {
    control* pushed;
    {
        std::lock_guard g(tree_mutex_);
        pushed = pushed_;
    }
    if (!pushed) {
        update_hot(nullptr, {-1, -1});
        follow_tooltip({-1, -1});
    }
}

namespace {
// Controls that take clicks themselves; elsewhere in the caption band a press drags the window.
bool takes_clicks(control* c) {
    // Focusable controls and labels with links take a press; elsewhere in the caption a press
    // drags or sizes the window.
    if (!c) return false;
    if (c->wants_focus()) return true;
    if (auto* t = dynamic_cast<text_label*>(c)) return !t->links().empty();
    return false;
}

// What the two presses of a double click at p must both hit: the row of a list
// for anything in it (a list takes the presses on its rows itself), else the
// control itself.
control* press_target(control* c, point p) {
    if (auto* l = dynamic_cast<list*>(c)) {
        control* row = l->row_at(p);
        return row ? row : c;
    }
    for (control* x = c; x; x = x->parent())
        if (dynamic_cast<list_row*>(x) && dynamic_cast<list*>(x->parent())) return x;
    return c;
}
}  // namespace

void window::input_button(point p, bool down, bool double_click, int button, unsigned modifiers) {
    // Only buttons 1 and 3 do anything; other buttons are ignored, and so are button-3 releases.
    if (!accepts_input()) return;
    if (down) held_modifiers_ = modifiers;
    if (button != 1) {
        if (button == 3 && down) {
            control* hit = control_at(p);
            if (in_caption(p) && !takes_clicks(hit)) {
                message m;
                m.kind = message_kind::nc_right_button_down;
                m.where = p;
                handle_custom_message(m);
            } else if (hit) {
                // A press no control takes goes up the tree: on a button in a
                // list's row it reaches the list, which raises "itemrclick"
                // for the row as beside the button. An edit keeps its own.
                std::vector<control*> chain;
                {
                    std::lock_guard g(tree_mutex_);
                    for (control* c = hit; c; c = c->parent_) {
                        // The chain goes up from the hit and stops at the first edit, so an edit's
                        // own menu does not bubble further.
                        chain.push_back(c);
                        if (dynamic_cast<edit*>(c)) break;
                    }
                }
                input_event e;
                e.kind = input_event::right_button_down;
                e.where = p;
                e.modifiers = modifiers;
                for (control* c : chain) {
                    // A handler may have taken the row away with its controls.
                    if (!holds_control(c)) break;
                    c->do_event(e);
                    if (e.handled) break;
                }
                // "menu" goes to the hit control even when a control in the chain took the press.
                if (holds_control(hit)) send_notify(hit, "menu");
            }
        }
        return;
    }
    if (down) {
        // Any tip is dismissed first on every left press.
        press_tooltip_away(p);
        control* hit = control_at(p);
        bool same_target;
        {
            std::lock_guard g(tree_mutex_);
            control* target = press_target(hit, p);
            same_target = target && target == first_press_;
            // A double click clears first_press_, so a third press starts a new pair instead of
            // matching the second.
            first_press_ = double_click ? nullptr : target;
        }
        if (!takes_clicks(hit)) {
            // Edges size the window only while it is not maximised.
            int edge = native_ && !native_->maximized() ? size_box_edge(p) : 0;
            if (edge) {
                native_->begin_resize_drag(edge, p);
                return;
            }
            if (in_caption(p)) {
                message m;
                m.kind =
                    double_click ? message_kind::nc_left_button_dblclk : message_kind::nc_left_button_down;
                m.where = p;
                // A double click in the caption only reaches the handler; a single press starts a
                // drag unless the handler takes it.
                if (!handle_custom_message(m) && !double_click && native_) native_->begin_move_drag(p);
                return;
            }
        }
        // A second press on another row than the first, one that replaced it
        // since (a folder the first click opened, a re-sort), is no click at all.
        if (double_click && !same_target) return;
        // Pressing on something that cannot take the focus takes the focus away.
        focus_now(hit && hit->enabled() && hit->wants_focus() ? hit : nullptr);
        {
            std::lock_guard g(tree_mutex_);
            // The pressed control gets every move and the release, wherever the pointer goes.
            pushed_ = hit;
        }
        if (hit) {
            update_hot(hit, p);
            input_event e;
            e.kind = double_click ? input_event::double_click : input_event::button_down;
            e.where = p;
            e.modifiers = modifiers;
            hit->do_event(e);
        }
        return;
    }
    control* target;
    {
        // Cleared here, so a release with no press before it, or a second release, goes nowhere.
        std::lock_guard g(tree_mutex_);
        target = pushed_;
        pushed_ = nullptr;
    }
    if (!target) return;
    input_event e;
    e.kind = input_event::button_up;
    e.where = p;
    e.modifiers = modifiers;
    target->do_event(e);
}

// The wheel goes from the control under the pointer up through its parents until one marks it
// handled.
void window::input_wheel(point p, int delta) {
    if (!accepts_input()) return;
    std::vector<control*> chain;
    {
        std::lock_guard g(tree_mutex_);
        ensure_layout();
        for (control* c = root_ ? root_->control_at(p) : nullptr; c; c = c->parent_) chain.push_back(c);
    }
    input_event e;
    e.kind = input_event::wheel;
    e.where = p;
    e.delta = delta;
    for (auto* c : chain) {
        c->do_event(e);
        if (e.handled) break;
    }
}

// The handler sees the key first. Tab walks visible, enabled, keyboard-enabled controls that want
// the focus, in tree order, skipping a hidden container's whole subtree. With three such controls
// and the focus on the first, Tab goes to index 1 and Shift+Tab to (0 + 2) % 3 = 2; with no focus
// it goes to 0.
void window::input_key(unsigned key, unsigned modifiers) {
    if (!accepts_input()) return;
    held_modifiers_ = modifiers;
    message m;
    m.kind = message_kind::key_down;
    m.wparam = key;
    m.lparam = static_cast<std::intptr_t>(modifiers);
    if (handle_custom_message(m)) return;
    if (key == key_tab) {
        // Next control that takes the focus, in tree order.
        std::vector<control*> order;
        control* current;
        {
            std::lock_guard g(tree_mutex_);
            current = focus_;
            std::function<void(control*)> walk = [&](control* c) {
                if (!c->visible_) return;
                if (c->wants_focus() && c->enabled_ && c->keyboard_enabled_) order.push_back(c);
                if (auto* box = dynamic_cast<container*>(c))
                    for (std::size_t i = 0; i < box->count(); ++i) walk(box->item_at(i));
            };
            if (root_) walk(root_.get());
        }
        if (order.empty()) return;
        auto it = std::find(order.begin(), order.end(), current);
        std::size_t next = it == order.end() ? 0
                                             : (static_cast<std::size_t>(it - order.begin()) +
                                                ((modifiers & mod_shift) ? order.size() - 1 : 1)) %
                                                   order.size();
        focus_now(order[next]);
        return;
    }
    // Other keys go only to the focused control; with no focus they are dropped.
    control* target = focused_control();
    if (!target) return;
    input_event e;
    e.kind = input_event::key_down;
    e.key = key;
    e.modifiers = modifiers;
    target->do_event(e);
}

void window::input_text(std::string_view text) {
    if (!accepts_input()) return;
    control* target = focused_control();
    if (!target) return;
    input_event e;
    e.kind = input_event::text;
    e.typed = std::string(text);
    target->do_event(e);
}

// The cursor rides in the key field, clamped to the text's length: "ab" with cursor 5 passes 2.
void window::input_preedit(std::string_view text, std::size_t cursor) {
    control* target = focused_control();
    if (!target) return;
    input_event e;
    e.kind = input_event::preedit;
    e.typed = std::string(text);
    e.key = static_cast<unsigned>(std::min(cursor, text.size()));
    target->do_event(e);
}

// Presses and releases at the centre of c's bounds as a real click would. pushed_ is read again
// after the press, because forget_control clears it if the handler removed the control.
void window::click_control(control* c) {
    if (!accepts_input()) return;
    if (!c) return;
    point p = c->bounds().center();
    update_hot(c, p);
    press_tooltip_away(p);
    if (c->enabled() && c->wants_focus()) focus_now(c);
    {
        std::lock_guard g(tree_mutex_);
        pushed_ = c;
    }
    input_event down;
    down.kind = input_event::button_down;
    down.where = p;
    c->do_event(down);
    control* target;
    {
        std::lock_guard g(tree_mutex_);
        target = pushed_;
        pushed_ = nullptr;
    }
    if (!target) return;  // the control went away while pressed
    input_event up;
    up.kind = input_event::button_up;
    up.where = p;
    target->do_event(up);
}

}  // namespace uikit
