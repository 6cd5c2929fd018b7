/*
 * Runs a modal message box with yes, no and close buttons. ShowMsgWnd stores the skin file name in
 * a mutex-guarded global, then creates, fills and centres a CMsgWnd and returns the code its click
 * handler passed to close. The window hands that global back through skin_file. It binds its
 * buttons on the windowinit notification, and each handler closes the box with its own code.
 */
#include "setup/msg_wnd.h"

#include "setup/setup_skin.h"

#include <mutex>

namespace {
std::mutex g_skin_file_mutex;
std::string g_MsgWndSkinFile;
}  // namespace

std::string MsgWndSkinFile() {
    std::lock_guard guard(g_skin_file_mutex);
    return g_MsgWndSkinFile;
}

std::string CMsgWnd::skin_file() const {
    return MsgWndSkinFile();
}

std::shared_ptr<uikit::skin_source> CMsgWnd::skin() const {
    return setup_skin();
}

void CMsgWnd::notify(uikit::notification& n) {
    // Every other notification type is ignored here.
    if (n.type == "windowinit") {
        OnWindowInit();
        return;
    }
}

void CMsgWnd::OnWindowInit() {
    BindControls();
    AttachClickHandlers();
}

void CMsgWnd::BindControls() {
    yes_ = find_control("BtnYES", 0);
    no_ = find_control("BtnNO", 0);
    close_ = find_control("BtnClose", 0);
}

// A button that is missing from the layout simply gets no handler.
void CMsgWnd::AttachClickHandlers() {
    auto attach = [](uikit::control* button, CMsgWnd* wnd, bool (CMsgWnd::*handler)()) {
        if (!button) return;
        button->on_notify(
            [wnd, handler](uikit::notification& n) { return n.type == "click" && (wnd->*handler)(); });
    };
    attach(yes_, this, &CMsgWnd::OnYes);
    attach(no_, this, &CMsgWnd::OnNo);
    attach(close_, this, &CMsgWnd::OnClose);
}

bool CMsgWnd::OnYes() {
    close(kMsgYes);
    return true;
}
bool CMsgWnd::OnNo() {
    close(kMsgNo);
    return true;
}
bool CMsgWnd::OnClose() {
    close(kMsgClose);
    return true;
}

unsigned ShowMsgWnd(const std::string& skin_file, uikit::window* parent, const std::string& text) {
    {
        std::lock_guard guard(g_skin_file_mutex);
        g_MsgWndSkinFile = skin_file;
    }
    auto box = uikit::make_window<CMsgWnd>();
    // A failed create gives 0 without running the box.
    if (!box->create(parent, "MsgWnd", uikit::style_dialog)) return 0;
    // Empty text leaves the layout's own tip text in place.
    if (auto* tip = box->find_control("tipstext", 0); tip && !text.empty()) tip->set_text(text);
    box->center();
    const int result = box->run_modal();
    return static_cast<unsigned>(result);
}
