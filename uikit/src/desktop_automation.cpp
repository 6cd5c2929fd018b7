/*
 * Answers the automation socket's desktop commands: file choosers, dropped files, screen layout,
 * tray icons, animated pictures and embedded web browsers. run_desktop_command compares cmd
 * against each name in turn, reads its arguments from the JSON request with defaults, and writes
 * results into reply. Commands aimed at a control go through with_control, which finds the window
 * by id and the control by name on the UI thread and passes it to a lambda that fills reply or
 * acts on the control.
 */
#include "desktop_automation.h"

#include "host.h"
#include "tray_registry.h"
#include "uikit/animated_picture.h"
#include "uikit/automation.h"
#include "uikit/automation_desktop.h"
#include "uikit/desktop.h"
#include "uikit/web_browser.h"
#include "uikit/window.h"

namespace uikit {

namespace {

// Gives a rect as a four-element array in the order left, top, right, bottom.
Json::Value rect_json(rect r) {
    Json::Value a(Json::arrayValue);
    for (int v : {r.left, r.top, r.right, r.bottom}) a.append(v);
    return a;
}

// Anything that is not an array yields an empty list; each element is converted with asString.
std::vector<std::string> strings(const Json::Value& list) {
    std::vector<std::string> out;
    if (list.isArray())
        for (const auto& v : list) out.push_back(v.asString());
    return out;
}

const char* side_name(taskbar_side s) {
    switch (s) {
        case taskbar_side::bottom:
            return "bottom";
        case taskbar_side::top:
            return "top";
        case taskbar_side::left:
            return "left";
        case taskbar_side::right:
            return "right";
        default:
            return "none";
    }
}

// Runs f with the named control of the window on the UI thread; false when either is missing.
template <class T, class F>
bool with_control(int window_id, const std::string& name, F f) {
    // found turns true only when the window exists and its control has type T; a control of
    // another type counts as missing.
    bool found = false;
    invoke([&] {
        // What f does may close windows: none is looked at after it.
        for (auto* w : live_windows())
            if (w->id() == window_id) {
                // dynamic_cast gives null when the named control is not a T, so f is never called
                // with the wrong type.
                if (auto* c = dynamic_cast<T*>(w->find_control(name, 0))) {
                    f(*c);
                    found = true;
                }
                // Returning right after the first window with that id ends the search, so nothing
                // in the window list is read once f has run.
                return;
            }
    });
    return found;
}

}  // namespace

// known starts true and turns false only when no command name matched; each branch sets error
// before its call so the message is there whenever that call returns false.
bool run_desktop_command(const std::string& cmd, const Json::Value& rq, Json::Value& reply,
                         std::string& error, bool& known) {
    known = true;
    // window defaults to 0 and name to "" when the request omits them.
    int win = rq.get("window", 0).asInt();
    auto name = rq.get("name", "").asString();
    if (cmd == "chooser") {
        // Waits up to timeout_ms, 5000 by default, for a chooser to appear.
        auto c = automation::wait_for_chooser(rq.get("timeout_ms", 5000).asInt());
        if (!c) {
            error = "no chooser open";
            return false;
        }
        Json::Value v;
        v["id"] = c->id;
        v["owner"] = c->owner;
        // Any kind other than choose_folder is reported as "open".
        v["kind"] = c->request.kind == chooser_request::choose_folder ? "folder" : "open";
        v["title"] = c->request.title;
        v["initial_folder"] = c->request.initial_folder;
        v["multiple"] = c->request.multiple;
        v["accept_folder"] = c->request.accept_folder;
        Json::Value filters(Json::arrayValue);
        for (const auto& f : c->request.filters) {
            Json::Value fv;
            fv["name"] = f.name;
            Json::Value patterns(Json::arrayValue);
            for (const auto& p : f.patterns) patterns.append(p);
            fv["patterns"] = patterns;
            filters.append(fv);
        }
        v["filters"] = filters;
        reply["chooser"] = v;
        return true;
    }
    if (cmd == "answer_chooser") {
        // cancel wins over any paths sent with it.
        if (rq.get("cancel", false).asBool()) {
            error = "no chooser open";
            return automation::cancel_chooser();
        }
        error = "no chooser open, or it refuses those paths";
        return automation::answer_chooser(strings(rq["paths"]));
    }
    if (cmd == "drop") {
        error = "no such window, it takes no drops, or nothing local was dropped";
        return automation::drop_files(win, strings(rq["uris"]));
    }
    if (cmd == "screen") {
        auto l = screen_layout_now();
        reply["screen"] = rect_json(l.screen);
        reply["work_area"] = rect_json(l.work_area);
        reply["taskbar"] = side_name(l.taskbar);
        reply["taskbar_rect"] = rect_json(l.taskbar_rect);
        return true;
    }
    if (cmd == "picture") {
        error = "no such window or picture control";
        // The lambda runs only when the picture control is found, so reply stays untouched on
        // failure.
        return with_control<animated_picture>(win, name, [&](animated_picture& p) {
            reply["file"] = p.file();
            reply["frame"] = p.frame();
            reply["frames"] = p.frame_count();
            reply["rotation"] = p.rotation();
            auto r = p.placement();
            Json::Value pl(Json::arrayValue);
            for (int v : {r.left, r.top, r.right, r.bottom}) pl.append(v);
            reply["placement"] = pl;
        });
    }
    if (cmd == "trays") {
        Json::Value list(Json::arrayValue);
        for (const auto& t : live_trays()) {
            Json::Value v;
            v["id"] = t.id;
            v["owner"] = t.owner;
            v["tip"] = t.tip;
            // A tray shown neither as status_notifier nor as xembed is reported as "recorded".
            v["shown_as"] = t.how == tray_icon::shown_as::status_notifier ? "status_notifier"
                            : t.how == tray_icon::shown_as::xembed        ? "xembed"
                                                                          : "recorded";
            Json::Value notes(Json::arrayValue);
            for (const auto& n : t.notifications) notes.append(n);
            v["notifications"] = notes;
            list.append(v);
        }
        reply["trays"] = list;
        return true;
    }
    if (cmd == "tray_activate" || cmd == "tray_menu") {
        // x and y default to 0.
        point where{rq.get("x", 0).asInt(), rq.get("y", 0).asInt()};
        error = "no tray icon";
        // tray_activate is sent as a double click and tray_menu as a right button release, at the
        // given point.
        return deliver_to_tray(rq.get("tray", 0).asInt(),
                               cmd == "tray_activate" ? tray_double_click : tray_right_button_up, where);
    }
    if (cmd == "browser") {
        error = "no such window or browser";
        return with_control<web_browser>(win, name, [&](web_browser& b) {
            reply["url"] = b.url();
            Json::Value list(Json::arrayValue);
            for (const auto& u : b.navigations()) list.append(u);
            reply["navigations"] = list;
            Json::Value refused(Json::arrayValue);
            for (const auto& u : b.refused()) refused.append(u);
            reply["refused"] = refused;
        });
    }
    if (cmd == "navigate") {
        error = "no such window or browser";
        auto url = rq.get("url", "").asString();
        return with_control<web_browser>(win, name, [&](web_browser& b) { b.navigate(url); });
    }
    // Two results are kept apart: found says whether the browser exists, followed whether the link
    // was on its page, and error names whichever failed.
    if (cmd == "follow_link") {
        bool followed = false;
        auto link = rq.get("link", "").asString();
        bool found =
            with_control<web_browser>(win, name, [&](web_browser& b) { followed = b.follow_link(link); });
        error = found ? "no such link on the page" : "no such window or browser";
        return found && followed;
    }
    known = false;
    return false;
}

}  // namespace uikit
