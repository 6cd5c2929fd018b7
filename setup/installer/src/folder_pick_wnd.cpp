/*
 * A modal dialog for picking a folder: init_window fills the title and the edit box from
 * initial_folder, notify checks the typed text when OK is clicked or Return is pressed in the edit
 * box, and closes with 1 for an accepted folder or 2 for Cancel or Close. ChooseFolder creates,
 * centres and runs the dialog and returns chosen only for result 1.
 */
#include "folder_pick_wnd.h"

#include "setup/setup_skin.h"

#include <sys/stat.h>

std::shared_ptr<uikit::skin_source> CFolderPickWnd::skin() const {
    return setup_skin();
}

void CFolderPickWnd::init_window() {
    if (auto* title = find_control("TitleText", 0)) title->set_text(this->title());
    if (auto* edit = find_control("EditFolder", 0)) edit->set_text(initial_folder);
}

void CFolderPickWnd::notify(uikit::notification& n) {
    if ((n.type != "click" && n.type != "return") || !n.sender) return;
    const std::string name = n.sender->name();
    if (name == "BtnOK" || (n.type == "return" && name == "EditFolder")) {
        auto* edit = find_control("EditFolder", 0);
        std::string folder = edit ? edit->text() : std::string();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        struct stat st {};
        // Only a folder of the file system counts as a choice.
        if (folder.empty() || folder[0] != '/' || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // A rejected entry only shows the tip; the dialog stays open with the text as typed.
            if (auto* tip = find_control("TipText", 0)) tip->set_visible(true);
            return;
        }
        chosen = folder;
        close(1);
    } else if (name == "BtnCancel" || name == "BtnClose") {
        close(2);
    }
}

std::optional<std::string> ChooseFolder(uikit::window* owner, const std::string& title,
                                        const std::string& initial_folder) {
    auto wnd = uikit::make_window<CFolderPickWnd>();
    wnd->initial_folder = initial_folder;
    if (!wnd->create(owner, title, uikit::style_dialog)) return std::nullopt;
    wnd->center();
    if (wnd->run_modal() != 1 || wnd->chosen.empty()) return std::nullopt;
    return wnd->chosen;
}
