// The folder choice of the installer: a typed folder that exists is the
// choice, as in the folder picker's edit box.
#pragma once

#include "uikit/window.h"

#include <optional>
#include <string>

class CFolderPickWnd : public uikit::window {
public:
    std::string window_class_name() const override { return "FOLDER_PICK_WND"; }
    std::string skin_folder() const override { return {}; }
    std::string skin_file() const override { return "SelectFolderWnd.xml"; }
    std::shared_ptr<uikit::skin_source> skin() const override;
    void init_window() override;
    void notify(uikit::notification& n) override;

    std::string initial_folder;
    std::string chosen;
};

// Asks for a folder over `owner` with the title; nothing when cancelled.
std::optional<std::string> ChooseFolder(uikit::window* owner, const std::string& title,
                                        const std::string& initial_folder);
