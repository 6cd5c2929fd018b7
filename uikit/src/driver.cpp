/*
 * Automation commands for the UI: each call runs its work on the UI thread through invoke, finds
 * the target window by id among the live windows, and then either reads the window's controls or
 * feeds it synthetic input. Controls are found and read while the window's recursive tree mutex is
 * held. Pointer and keyboard input is sent only after that lock is released, so handlers that wait
 * on other threads cannot deadlock against it. Controls are named by slash-separated paths.
 * wait_for polls a condition until a deadline, and keeps the UI loop running when it is called
 * from the UI thread itself.
 */
#include <chrono>
#include <climits>
#include <functional>
#include <thread>

#include "host.h"
#include "uikit/automation.h"
#include "uikit/button.h"
#include "uikit/combo.h"
#include "uikit/edit.h"
#include "uikit/list.h"
#include "uikit/progress.h"
#include "uikit/tree.h"
#include "uikit/web_browser.h"
#include "uikit/window.h"
#include "uikit/wnd_shadow.h"

namespace uikit::automation {

namespace {

// Runs on the UI thread with the live window of that id (nullptr when gone).
template <class F>
void with_window(int id, F&& f) {
    invoke([&] {
        window* found = nullptr;
        // There is no break, so if several live windows share an id, the last one in the list is
        // the one passed on.
        for (auto* w : live_windows())
            if (w->id() == id) found = w;
        f(found);
    });
}

// The same with the window's control tree locked: a router thread may take a
// list's rows away at any moment, so a control is found and read under the
// lock that guards its removal. Input goes to the window after the lock is
// let go, as a user's does: its handlers may wait for those threads.
template <class F>
void with_tree(int id, F&& f) {
    // A missing window is passed on as nullptr without taking any lock, so every callback must
    // handle null itself.
    with_window(id, [&](window* w) {
        if (!w) return f(nullptr);
        std::lock_guard<std::recursive_mutex> g(w->tree_mutex());
        f(w);
    });
}

// The caller must pass a non-null window. The shadow fields keep their defaults when the window
// has no shadow, and shadow_size is filled only when the shadow has a picture.
window_info describe(window* w) {
    window_info info;
    info.id = w->id();
    info.class_name = w->window_class_name();
    info.title = w->title();
    info.visible = w->is_visible();
    info.minimized = w->is_minimized();
    info.foreground = w->is_foreground();
    info.position = w->position();
    info.client = w->client_size();
    if (const CWndShadow* shadow = CWndShadow::of(w)) {
        info.has_shadow = true;
        info.shadow_visible = shadow->visible();
        info.shadow_position = shadow->position();
        if (auto picture = shadow->picture()) info.shadow_size = {picture->width(), picture->height()};
    }
    return info;
}

// A name, or a path of names separated by "/", each looked for inside the one before.
control* resolve(window* w, std::string_view name) {
    if (!w) return nullptr;
    control* c = nullptr;
    std::size_t start = 0;
    // The loop runs while start <= size, so an empty final part is still looked up. For "a/b", "a"
    // is found with w->find_control("a", 0), start moves to 2, and "b" is then found with
    // c->find("b"). For "a/", the last lookup is c->find(""). A failed lookup at any step stops
    // the walk and returns nullptr.
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        auto part =
            name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        c = c ? c->find(part) : w->find_control(part, 0);
        if (!c || slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return c;
}

// Scrolls every list around the control so that its row shows.
void bring_into_view(control* c) {
    // Walks from the control up through its ancestors. At each level whose parent is a list, that
    // list scrolls to the child's row, so a row nested in several lists is shown at every level.
    // An index of -1 (not a row) is skipped.
    for (control* child = c; child && child->parent(); child = child->parent())
        if (auto* l = dynamic_cast<list*>(child->parent())) {
            int index = l->index_of(child);
            if (index >= 0) l->ensure_visible(index);
        }
}

// A control that a user could reach: shown and enabled.
control* reachable(window* w, std::string_view name) {
    // A window that refuses input makes every control in it unreachable, before any name is looked
    // up.
    if (!w || !w->accepts_input()) return nullptr;
    auto* c = resolve(w, name);
    return c && c->shown() && c->enabled() ? c : nullptr;
}

// The same, found under the tree lock and, for a pointer's press, scrolled
// into view when in a list row.
control* reach(window* w, std::string_view name, bool into_view) {
    if (!w) return nullptr;
    // The guard is released on return, so a caller sends its input after the lock is gone.
    std::lock_guard<std::recursive_mutex> g(w->tree_mutex());
    auto* c = reachable(w, name);
    if (c && into_view) bring_into_view(c);
    return c;
}

// Where a pointer would press a reachable control, scrolled into view when
// asked; nullopt when there is none.
// The control's centre, or the point `inside` from its top-left corner when
// that lies in it.
std::optional<point> reach_point(window* w, std::string_view name, bool into_view = true,
                                 std::optional<point> inside = std::nullopt) {
    if (!w) return std::nullopt;
    std::lock_guard<std::recursive_mutex> g(w->tree_mutex());
    auto* c = reachable(w, name);
    if (!c) return std::nullopt;
    if (into_view) bring_into_view(c);
    // With bounds {10,20,110,60} and inside {5,5}, the result is {15,25}. With inside {200,5}, the
    // point falls outside the bounds and the result is nullopt instead of a clamped point.
    const rect b = c->bounds();
    if (!inside) return b.center();
    const point at{b.left + inside->x, b.top + inside->y};
    if (!b.contains(at)) return std::nullopt;
    return at;
}

}  // namespace

std::optional<unsigned> key_code(std::string_view name) {
    // Names are matched exactly and are case-sensitive: "Return" misses the map, has more than one
    // character, and gives nullopt.
    static const std::map<std::string_view, unsigned> names = {
        {"return", key_return}, {"enter", key_return},        {"tab", key_tab},
        {"escape", key_escape}, {"backspace", key_backspace}, {"delete", key_delete},
        {"left", key_left},     {"right", key_right},         {"up", key_up},
        {"down", key_down},     {"home", key_home},           {"end", key_end},
        {"space", ' '}};
    if (auto it = names.find(name); it != names.end()) return it->second;
    // Any other single letter or digit maps to its uppercase character code: "a" gives 'A' and "7"
    // gives '7'. Any other text gives nullopt.
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return static_cast<unsigned>(std::toupper(static_cast<unsigned char>(name[0])));
    return std::nullopt;
}

std::vector<window_info> driver::windows() const {
    std::vector<window_info> out;
    // The snapshot is taken in one UI-thread call, so the list reflects a single moment.
    invoke([&] {
        for (auto* w : live_windows()) out.push_back(describe(w));
    });
    return out;
}

int driver::find_window(std::string_view class_name, std::string_view title, int timeout_ms) const {
    int id = 0;
    // Each poll makes a fresh UI-thread lookup. An id of 0 means nothing was found, so a timeout
    // returns 0.
    wait_for(
        [&] {
            invoke([&] {
                if (auto* w = uikit::find_window(class_name, title)) id = w->id();
            });
            return id != 0;
        },
        timeout_ms);
    return id;
}

std::optional<window_info> driver::window(int id) const {
    std::optional<window_info> out;
    with_window(id, [&](uikit::window* w) {
        if (w) out = describe(w);
    });
    return out;
}

std::optional<control_info> driver::control(int window_id, std::string_view name) const {
    std::optional<control_info> out;
    with_tree(window_id, [&](uikit::window* w) {
        // resolve, not reachable: hidden and disabled controls are still described. Fields that do
        // not apply to the control's kind keep their defaults.
        auto* c = resolve(w, name);
        if (!c) return;
        control_info info;
        info.name = c->name();
        info.kind = c->kind();
        info.text = c->text();
        info.visible = c->shown();
        info.enabled = c->enabled();
        info.focused = c->focused();
        info.bounds = c->bounds();
        info.image = c->bk_image();
        info.attributes = c->custom_attributes();
        if (auto* o = dynamic_cast<option*>(c)) info.selected = o->selected();
        if (auto* b = dynamic_cast<button*>(c)) info.hot = b->hot();
        if (auto* p = dynamic_cast<progress*>(c)) info.value = p->value();
        info.tooltip = c->tooltip();
        if (auto* e = dynamic_cast<edit*>(c)) {
            info.tip = e->tip_text();
            info.preedit = e->preedit();
            auto [start, end] = e->selection();
            info.selection[0] = start;
            info.selection[1] = end;
        }
        if (auto* b = dynamic_cast<web_browser*>(c)) info.url = b->url();
        out = std::move(info);
    });
    return out;
}

std::vector<shown_control> driver::shown_controls(int window_id) const {
    std::vector<shown_control> out;
    with_tree(window_id, [&](uikit::window* w) {
        if (!w || !w->root()) return;
        // Layout is brought up to date first, so the bounds read below are current.
        w->ensure_layout();
        std::function<void(uikit::control*, const std::string&, rect)> walk =
            [&](uikit::control* c, const std::string& path, rect clip) {
                // An invisible control is skipped together with its whole subtree.
                if (!c->visible()) return;
                const rect b = c->bounds();
                out.push_back({c->name(), c->kind(), path, b, b.intersect(clip)});
                // Paths are built from child indices, not names: the root is "", and its third
                // child's first child is "2/0". A list's header takes the step "h".
                auto child = [&](const std::string& step) { return path.empty() ? step : path + "/" + step; };
                if (auto* l = dynamic_cast<uikit::list*>(c)) {
                    if (uikit::list_header* h = l->header()) walk(h, child("h"), clip);
                    // A list's rows are clipped to its view within the outer clip. Its header is
                    // clipped only by the outer clip.
                    const rect view = l->view().intersect(clip);
                    for (std::size_t i = 0; i < l->count(); ++i)
                        walk(l->item_at(i), child(std::to_string(i)), view);
                } else if (auto* box = dynamic_cast<uikit::container*>(c)) {
                    for (std::size_t i = 0; i < box->count(); ++i)
                        walk(box->item_at(i), child(std::to_string(i)), clip);
                }
            };
        // The starting clip is effectively unbounded. The halved limits keep right-left at exactly
        // INT_MAX, which still fits in an int.
        walk(w->root(), "", {INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2});
    });
    return out;
}

bool driver::click(int window_id, std::string_view name) const {
    bool ok = false;
    with_window(window_id, [&](uikit::window* w) {
        if (auto* c = reach(w, name, true)) {
            // The lock taken in reach has been released by now, but the click still runs on the UI
            // thread inside invoke.
            w->click_control(c);
            ok = true;
        }
    });
    return ok;
}

bool driver::queue_click(int window_id, std::string_view name) const {
    // On the UI thread the click happens at once. Posting it instead would leave it unrun until
    // this call returned.
    if (is_ui_thread()) return click(window_id, name);
    bool ok = false;
    // This checks only that the control is reachable now. The posted task resolves the name again,
    // because the tree may change before the task runs. The result can therefore be true even when
    // the later click finds nothing.
    with_window(window_id, [&](uikit::window* w) { ok = reach(w, name, true) != nullptr; });
    if (!ok) return false;
    // The name is copied into a std::string because the string_view may no longer be valid when
    // the task runs.
    post([window_id, path = std::string(name)] {
        // The click may close windows (a tooltip at least): none is looked at after it.
        for (auto* w : live_windows())
            if (w->id() == window_id) {
                if (auto* c = reach(w, path, true)) w->click_control(c);
                return;
            }
    });
    return true;
}

bool driver::click(int window_id, std::string_view name, int button, bool double_click,
                   unsigned modifiers) const {
    bool ok = false;
    with_window(window_id, [&](uikit::window* w) {
        const auto at = reach_point(w, name);
        if (!at) return;
        const point p = *at;
        // The move comes first, so the control sees the pointer over it before the press.
        w->input_mouse_move(p);
        // For button 1, a double click is sent as a full press and release followed by a press
        // flagged as double. For other buttons, only the flag on the single press marks it.
        if (button == 1 && double_click) {
            w->input_button(p, true, false, 1, modifiers);
            w->input_button(p, false, false, 1, modifiers);
        }
        w->input_button(p, true, double_click, button, modifiers);
        w->input_button(p, false, false, button, modifiers);
        ok = true;
    });
    return ok;
}

std::optional<list_info> driver::rows(int window_id, std::string_view list_name) const {
    std::optional<list_info> out;
    with_tree(window_id, [&](uikit::window* w) {
        auto* l = dynamic_cast<list*>(resolve(w, list_name));
        if (!l) return;
        list_info info;
        for (std::size_t i = 0; i < l->count(); ++i) {
            auto* r = l->item_at(i);
            // Every row is listed, including hidden ones, each with its visible flag.
            info.rows.push_back({static_cast<int>(i), r->name(), r->text(),
                                 l->is_selected(static_cast<int>(i)), r->visible()});
        }
        info.current = l->cur_sel();
        info.scroll = l->scroll_pos();
        info.range = l->scroll_range();
        out = std::move(info);
    });
    return out;
}

std::vector<int> driver::row_counts(int window_id, const std::vector<std::string>& list_names) const {
    // Names that do not resolve to a list stay -1. All counts are read under one lock, so they
    // describe a single state of the tree.
    std::vector<int> out(list_names.size(), -1);
    with_tree(window_id, [&](uikit::window* w) {
        for (std::size_t i = 0; i < list_names.size(); ++i)
            if (auto* l = dynamic_cast<list*>(resolve(w, list_names[i])))
                out[i] = static_cast<int>(l->count());
    });
    return out;
}

bool driver::select_row(int window_id, std::string_view list_name, int index, unsigned modifiers) const {
    bool ok = false;
    with_window(window_id, [&](uikit::window* w) {
        point p;
        {
            if (!w) return;
            std::lock_guard<std::recursive_mutex> g(w->tree_mutex());
            // reachable, not reach: only the list itself is scrolled here, by ensure_visible
            // below.
            auto* l = dynamic_cast<list*>(reachable(w, list_name));
            auto* row = l && index >= 0 ? l->item_at(static_cast<std::size_t>(index)) : nullptr;
            if (!row || !row->visible()) return;
            // The list scrolls before the row's bounds are read, so the centre is taken where the
            // row now shows.
            l->ensure_visible(index);
            p = row->bounds().center();
        }
        w->input_mouse_move(p);
        w->input_button(p, true, false, 1, modifiers);
        w->input_button(p, false, false, 1, modifiers);
        ok = true;
    });
    return ok;
}

bool driver::scroll(int window_id, std::string_view name, point position) const {
    bool ok = false;
    with_tree(window_id, [&](uikit::window* w) {
        auto* c = reachable(w, name);
        // A list always scrolls. A layout scrolls only when it has a bar in its own direction.
        // Anything else leaves ok false.
        if (auto* l = dynamic_cast<list*>(c)) {
            l->set_scroll_pos(position);
            ok = true;
        } else if (auto* v = dynamic_cast<vertical_layout*>(c); v && v->vertical_bar()) {
            v->set_scroll_pos(position);
            ok = true;
        } else if (auto* h = dynamic_cast<horizontal_layout*>(c); h && h->horizontal_bar()) {
            h->set_scroll_pos(position);
            ok = true;
        }
    });
    return ok;
}

bool driver::type(int window_id, std::string_view name, std::string_view text) const {
    bool ok = false;
    with_window(window_id, [&](uikit::window* w) {
        if (auto* c = reach(w, name, false)) {
            w->set_focus_to(c);
            // One character at a time, as a keyboard delivers them.
            for (std::size_t i = 0; i < text.size();) {
                // Multi-byte characters are kept whole: "é!" is sent as two input_text calls.
                std::size_t next = utf8_next(text, i);
                w->input_text(text.substr(i, next - i));
                i = next;
            }
            ok = true;
        }
    });
    return ok;
}

bool driver::key(int window_id, std::string_view name, unsigned key, unsigned modifiers) const {
    bool ok = false;
    with_window(window_id, [&](uikit::window* w) {
        if (!w || !w->accepts_input()) return;
        // With an empty name, the key goes to whichever control already has the focus.
        if (!name.empty()) {
            auto* c = reach(w, name, false);
            if (!c) return;
            w->set_focus_to(c);
        }
        w->input_key(key, modifiers);
        ok = true;
    });
    return ok;
}

bool driver::wheel(int window_id, std::string_view name, int delta) const {
    bool ok = false;
    with_window(window_id, [&](uikit::window* w) {
        // No scrolling into view: the wheel goes to the control's centre where it currently is.
        const auto p = reach_point(w, name, false);
        if (!p) return;
        w->input_wheel(*p, delta);
        ok = true;
    });
    return ok;
}

bool driver::hover(int window_id, std::string_view name, std::optional<point> inside) const {
    bool ok = false;
    with_window(window_id, [&](uikit::window* w) {
        const auto p = reach_point(w, name, false, inside);
        if (!p) return;
        // The pointer comes onto the control afresh, as after a move from elsewhere.
        w->input_mouse_leave();
        w->input_mouse_move(*p);
        ok = true;
    });
    return ok;
}

bool driver::expand(int window_id, std::string_view node_name, bool expanded) const {
    bool ok = false;
    with_window(window_id, [&](uikit::window* w) {
        tree_node* node = nullptr;
        tree_view* tree = nullptr;
        bool by_click = false;
        {
            if (!w) return;
            std::lock_guard<std::recursive_mutex> g(w->tree_mutex());
            node = dynamic_cast<tree_node*>(reachable(w, node_name));
            tree = node ? node->tree() : nullptr;
            if (!tree) return;
            // The expander's own click, so the window hears "click" before the change.
            by_click =
                node->expander()->shown() && node->expander()->enabled() && node->expanded() != expanded;
            if (by_click) bring_into_view(node);
        }
        if (by_click) {
            w->click_control(node->expander());
        } else {
            tree->expand(node, expanded);
        }
        // Read after the change, so ok is true only when the node actually ends up in the
        // requested state.
        ok = node->expanded() == expanded;
    });
    return ok;
}

std::optional<std::string> driver::control_at(int window_id, point p) const {
    std::optional<std::string> out;
    with_tree(window_id, [&](uikit::window* w) {
        if (!w) return;
        // Only a control that has a name yields one. An empty point gives nullopt.
        if (auto* c = w->control_at(p)) out = c->name();
    });
    return out;
}

bool driver::compose(int window_id, std::string_view name, const std::vector<std::string>& steps,
                     std::string_view commit, rect* cursor) const {
    bool ok = false;
    with_window(window_id, [&](uikit::window* w) {
        auto* c = reach(w, name, false);
        if (!c) return;
        w->set_focus_to(c);
        // Each step is composed with its cursor placed after its last byte, as if typed in
        // sequence.
        for (auto& step : steps) w->input_preedit(step, step.size());
        // The caret rectangle is captured while the last step is still composing. It is captured
        // even when there are no steps.
        if (auto* e = dynamic_cast<edit*>(c); e && cursor) *cursor = e->caret_rect();
        // The composition is cleared before any commit is typed. An empty commit leaves the edit
        // unchanged apart from losing the composition.
        w->input_preedit("", 0);
        if (!commit.empty()) w->input_text(commit);
        ok = true;
    });
    return ok;
}

bool driver::pick(int window_id, std::string_view combo_name, int index) const {
    bool ok = false;
    with_window(window_id, [&](uikit::window* w) {
        combo* box = nullptr;
        {
            if (!w) return;
            std::lock_guard<std::recursive_mutex> g(w->tree_mutex());
            box = dynamic_cast<combo*>(reachable(w, combo_name));
            // The index is checked against the item count under the lock. The choice itself is
            // made after the lock is released.
            if (!box || index < 0 || index >= static_cast<int>(box->count())) return;
        }
        ok = box->choose(index);
    });
    return ok;
}

bool driver::close(int window_id, int result) const {
    bool ok = false;
    with_window(window_id, [&](uikit::window* w) {
        if (w) {
            w->close(result);
            ok = true;
        }
    });
    return ok;
}

std::shared_ptr<image> driver::screenshot(int window_id, bool from_screen) const {
    std::shared_ptr<image> out;
    with_window(window_id, [&](uikit::window* w) {
        if (!w) return;
        // A screen capture needs a native window. Without one, the window is rendered instead,
        // even when from_screen was asked for.
        if (from_screen && w->native())
            out = w->native()->capture();
        else
            out = w->render();
    });
    return out;
}

bool driver::wait_for(const std::function<bool()>& condition, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        // The condition is tested before the deadline, so a zero or negative timeout still checks
        // once.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (is_ui_thread()) {
            // On the UI thread the wait keeps the loop going, or nothing could change.
            pump_pending();
            ui_dispatcher().run_ready();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace uikit::automation
