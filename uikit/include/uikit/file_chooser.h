// The desktop's file choosers: open one or several files with filters, or choose
// a folder. On the gtk host they are GTK's native choosers (the portal's when one
// runs); on the headless host a chooser waits for its answer from automation
// (automation_desktop.h, and the "chooser" commands of the socket).
#pragma once

#include <string>
#include <vector>

namespace uikit {

class window;

struct file_filter {
    std::string name;                   // "所有文件(*.*)"
    std::vector<std::string> patterns;  // "*.*", "*.torrent"
};

struct chooser_request {
    enum kind_t { open_files, choose_folder };
    kind_t kind = open_files;
    std::string title;
    std::string initial_folder;
    std::vector<file_filter> filters;
    bool multiple = false;
    // An open-files chooser also ends with an existing folder typed as the name.
    bool accept_folder = false;
};

struct chooser_result {
    bool ok = false;  // false: cancelled
    std::vector<std::string> paths;
    bool folder = false;  // the answer is one folder (choose_folder, or a typed folder)
};

// Runs the chooser modally over the owner (may be null) and returns the answer;
// any thread may call it, the chooser runs on the UI thread.
chooser_result run_file_chooser(window* owner, const chooser_request& request);

// How a chooser treats an answer: open_files needs existing files (or, with
// accept_folder, one existing folder); choose_folder one existing folder.
// A refused answer gives ok == false.
chooser_result check_chooser_answer(const chooser_request& request, const std::vector<std::string>& paths);

}  // namespace uikit
