/*
 * Runs a modal message box. show packs the message, the kind and an auto-confirm delay into JSON
 * for set_param. init_window sets the icon, lays out the buttons and starts a one-second countdown
 * when a delay is given. The results are 1 for OK, including when the countdown runs out, and 2
 * for Cancel, Close, Escape or the end of the session. show returns 0 for an empty message or a
 * skin that cannot be loaded.
 */
#include "dialogs/message_box_window.h"

#include "dialogs/window_common.h"
#include "runtime/log.h"
#include "uikit/button.h"
#include "uikit/container.h"

#include <cstdio>

namespace {

// The number only when it is stored as an unsigned JSON integer.
unsigned unsigned_member(const Json::Value& param, const char* name) {
    // Negative, real, string or missing values, and values too big for unsigned, all give 0.
    const Json::Value& v = param[name];
    if (v.isUInt() && (v.type() == Json::uintValue || (v.type() == Json::intValue && v.asInt64() >= 0)))
        return v.asUInt();
    return 0;
}

int outer_width(const uikit::control* c) {
    const uikit::rect pad = c->padding();
    return c->fixed_width() + pad.left + pad.right;
}

}  // namespace

int message_box_window::show(unsigned show_type, unsigned delay_auto_confirm, uikit::window* owner,
                             const std::string& message) {
    if (message.empty()) return 0;
    message_box_window box;
    Json::Value param(Json::objectValue);
    param["message"] = message;
    param["show_type"] = Json::Value(static_cast<Json::UInt>(show_type));
    param["delay_auto_confirm"] = Json::Value(static_cast<Json::UInt>(delay_auto_confirm));
    box.set_param(param);
    if (!box.create(owner, "CloudClientMessageBox", uikit::style_dialog)) {
        log_error("message box: the skin MessageWnd.xml cannot be read");
        return 0;
    }
    box.center();
    return run_modal_result(box);
}

void message_box_window::set_param(const Json::Value& param) {
    if (!param.isObject() || param.empty()) return;
    // A kind that is neither error nor question keeps the skin's own icon and buttons.
    show_type = unsigned_member(param, "show_type");
    remaining = unsigned_member(param, "delay_auto_confirm");
    message = param["message"].isString() ? param["message"].asString() : std::string();
}

void message_box_window::init_window() {
    try {
        set_title("Orlo云盘");
        set_program_icon(*this);
        const int client_width = client_size().width;
        auto* icon = find_control("labelIcon", 0);
        auto* ok = find_control("btnOK", 0);
        auto* cancel = find_control("btnCancel", 0);
        auto* buttons = find_control("controlLayout", 0);
        if (show_type == show_error || show_type == show_question) {
            const bool question = show_type == show_question;
            if (icon)
                icon->set_bk_image(question ? "RES\\Common\\message_ask_tip.png"
                                            : "RES\\Common\\message_error_tip.png");
            if (ok) ok->set_visible(true);
            if (cancel) cancel->set_visible(question);
            int width = ok ? outer_width(ok) : 0;
            if (question && cancel) width += outer_width(cancel);
            if (buttons) {
                // The buttons are centred with equal side padding. For a 400 px client and a 100
                // px OK button, each side gets 150.
                const int side = (client_width - width) / 2;
                buttons->set_padding({side, 0, side, 0});
            }
        }
        if (remaining != 0) {
            if (ok) {
                char text[128];
                // The current OK text gets the count appended, so a 5 s delay shows "(5)" after
                // it. Later ticks rewrite the whole text as "确定(n)".
                std::snprintf(text, sizeof text, "%s(%u)", ok->text().c_str(), remaining);
                ok->set_text(text);
            }
            set_timer(countdown_timer_id, 1000);
        }
        if (auto* text = find_control("textMessage", 0)) text->set_text(message);
    } catch (...) {
        log_warning("message box: initialisation failed");
    }
}

bool message_box_window::handle_custom_message(uikit::message& m) {
    if (m.kind == uikit::message_kind::query_end_session) {
        // An unanswered box would hold the thread that asked it past the session's end.
        kill_timer(countdown_timer_id);
        close(2);
        return true;
    }
    if (m.kind == uikit::message_kind::key_down) return answer_key(static_cast<unsigned>(m.wparam));
    if (m.kind != uikit::message_kind::timer) return false;
    // Timer messages from other timers are consumed without any action.
    if (m.wparam != countdown_timer_id) return true;  // every timer message counts as handled
    if (remaining > 0) --remaining;
    // With remaining 3, the first two ticks show 2 and 1, and the third closes the box with 1.
    if (remaining == 0) {
        kill_timer(countdown_timer_id);
        close(1);
    } else if (auto* ok = find_control("btnOK", 0)) {
        ok->set_text("确定(" + std::to_string(remaining) + ")");
    }
    return true;
}

bool message_box_window::answer_key(unsigned key) {
    if (key == uikit::key_escape) {
        kill_timer(countdown_timer_id);
        close(2);
        return true;
    }
    if (key != uikit::key_return) return false;
    // A button that has the focus presses itself; otherwise "确定" is the default.
    auto* focused = focused_control();
    // Returning false leaves Enter to the kit, so the focused button presses itself.
    if (focused && dynamic_cast<uikit::button*>(focused)) return false;
    // OK is pressed through the control, so the close goes through notify like a click. A hidden
    // OK still makes Enter count as handled.
    if (auto* ok = find_control("btnOK", 0); ok && ok->visible()) ok->activate();
    return true;
}

void message_box_window::notify(uikit::notification& n) {
    if (n.type != "click" || !n.sender) return;
    const std::string name = n.sender->name();
    if (name == "btnOK") {
        // The countdown is not killed here; on_final_message stops it when the window goes.
        close(1);
    } else if (name == "btnCancel" || name == "btnClose") {
        kill_timer(countdown_timer_id);
        close(2);
    }
}

void message_box_window::on_final_message() {
    kill_timer(countdown_timer_id);
}

void message_box_window::center_window() {
    ::center_window(*this);
}
