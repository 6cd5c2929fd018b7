// The setup programs' modal question window: a layout named by the caller
// with up to three buttons, "BtnYES" (6), "BtnNO" (7) and "BtnClose" (8).
#pragma once

#include "uikit/window.h"

#include <string>

class CMsgWnd : public uikit::window {
public:
    std::string window_class_name() const override { return "Msg_Wnd"; }
    std::string skin_folder() const override { return {}; }
    std::string skin_file() const override;
    std::shared_ptr<uikit::skin_source> skin() const override;
    void notify(uikit::notification& n) override;

    void OnWindowInit();
    void BindControls();
    void AttachClickHandlers();
    bool OnYes();
    bool OnNo();
    bool OnClose();

private:
    uikit::control* yes_ = nullptr;
    uikit::control* no_ = nullptr;
    uikit::control* close_ = nullptr;
};

inline constexpr int kMsgYes = 6;
inline constexpr int kMsgNo = 7;
inline constexpr int kMsgClose = 8;

// Shows the layout modally over `parent` (centred on the screen without one)
// and returns the code that closed it. A `text` replaces the layout's
// question ("tipstext").
unsigned ShowMsgWnd(const std::string& skin_file, uikit::window* parent, const std::string& text = {});

// The layout file of the window about to be made; left set afterwards.
std::string MsgWndSkinFile();
