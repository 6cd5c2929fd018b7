// File choosers: GTK's native chooser with a display; without one, a chooser
// that waits for automation to answer it.
#include "uikit/file_chooser.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "host.h"
#include "uikit/automation.h"
#include "uikit/automation_desktop.h"

namespace uikit {

namespace {

bool is_directory(const std::string& path) {
    struct stat st {};
    return !path.empty() && path.front() == '/' && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where a GTK chooser opens: the asked folder, else its nearest existing parent,
// else the home folder. A chooser given no folder opens on GTK's recent files,
// whose hidden location entry keeps the focus, so every key typed there to name a
// path reaches an unrealized widget (a GTK critical per key) and the path is lost.
std::string starting_folder(const std::string& asked) {
    std::string folder = asked;
    while (!folder.empty() && folder.front() == '/') {
        if (is_directory(folder)) return folder;
        if (folder == "/") break;
        folder = folder.substr(0, std::max<std::size_t>(folder.find_last_of('/'), 1));
    }
    return g_get_home_dir();
}

bool is_file(const std::string& path) {
    struct stat st {};
    return !path.empty() && path.front() == '/' && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

struct pending_chooser {
    int id = 0;
    int owner = 0;
    chooser_request request;
    bool done = false;
    chooser_result result;
};

std::mutex pending_mutex;
std::deque<std::shared_ptr<pending_chooser>> pending;
int next_chooser_id = 1;

chooser_result run_headless_chooser(window* owner, const chooser_request& request) {
    auto p = std::make_shared<pending_chooser>();
    p->owner = owner ? owner->id() : 0;
    p->request = request;
    {
        std::lock_guard g(pending_mutex);
        p->id = next_chooser_id++;
        pending.push_back(p);
    }
    run_until([&] {
        std::lock_guard g(pending_mutex);
        return p->done;
    });
    std::lock_guard g(pending_mutex);
    return p->result;
}

// Ends the oldest waiting chooser when `answer` accepts; false when none waits or it refuses.
bool end_oldest(const std::function<std::optional<chooser_result>(const chooser_request&)>& answer) {
    {
        std::lock_guard g(pending_mutex);
        if (pending.empty()) return false;
        auto p = pending.front();
        auto result = answer(p->request);
        if (!result) return false;
        p->result = *result;
        p->done = true;
        pending.pop_front();
    }
    post([] {});  // wakes the chooser's loop
    return true;
}

// GTK's own labels follow the locale (English under C); every chooser speaks
// the client's language instead.
constexpr const char* accept_label = "打开";
constexpr const char* cancel_label = "取消";

void add_gtk_filters(GtkFileChooser* chooser, const chooser_request& request) {
    for (const auto& f : request.filters) {
        auto* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // "*.*" means every file there, with or without a dot in its name.
        for (const auto& pattern : f.patterns)
            gtk_file_filter_add_pattern(filter, pattern == "*.*" ? "*" : pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (auto* n = names; n; n = n->next) paths.emplace_back(static_cast<const char*>(n->data));
    g_slist_free_full(names, g_free);
    return paths;
}

// An open-files chooser that also ends with a folder. GTK opens a folder that
// is typed or selected when its own accept button is pressed, so the open
// button answers with a response GTK leaves alone, and the answer is checked
// here: an existing folder, or existing files, end it; anything else keeps it open.
chooser_result run_gtk_folder_accepting_chooser(GtkWindow* parent, const chooser_request& request) {
    constexpr int respond_open = 1;
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, cancel_label,
                                    GTK_RESPONSE_CANCEL, accept_label, respond_open, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), respond_open);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    gtk_file_chooser_set_current_folder(chooser, starting_folder(request.initial_folder).c_str());
    add_gtk_filters(chooser, request);
    // A double-clicked file answers as the open button does.
    g_signal_connect(dialog, "file-activated",
                     G_CALLBACK(+[](GtkFileChooser* c, gpointer) { gtk_dialog_response(GTK_DIALOG(c), 1); }),
                     nullptr);
    chooser_result result;
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == respond_open) {
        result = check_chooser_answer(request, chosen_paths(chooser));
        if (result.ok) break;
    }
    gtk_widget_destroy(dialog);
    return result;
}

chooser_result run_gtk_chooser(window* owner, const chooser_request& request) {
    GtkWindow* parent = nullptr;
    if (owner && owner->native() && owner->native()->handle()) parent = GTK_WINDOW(owner->native()->handle());
    if (request.kind == chooser_request::open_files && request.accept_folder)
        return run_gtk_folder_accepting_chooser(parent, request);
    auto action = request.kind == chooser_request::choose_folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
    auto* dialog =
        gtk_file_chooser_native_new(request.title.c_str(), parent, action, accept_label, cancel_label);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    gtk_file_chooser_set_current_folder(chooser, starting_folder(request.initial_folder).c_str());
    add_gtk_filters(chooser, request);
    std::vector<std::string> paths;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT)
        paths = chosen_paths(chooser);
    g_object_unref(dialog);
    if (paths.empty()) return {};
    return check_chooser_answer(request, paths);
}

}  // namespace

chooser_result check_chooser_answer(const chooser_request& request, const std::vector<std::string>& paths) {
    chooser_result r;
    if (paths.empty()) return r;
    if (request.kind == chooser_request::choose_folder) {
        if (paths.size() != 1 || !is_directory(paths[0])) return r;
        r.folder = true;
    } else if (request.accept_folder && paths.size() == 1 && is_directory(paths[0])) {
        r.folder = true;
    } else {
        if (paths.size() > 1 && !request.multiple) return r;
        for (const auto& p : paths)
            if (!is_file(p)) return r;
    }
    r.ok = true;
    r.paths = paths;
    return r;
}

chooser_result run_file_chooser(window* owner, const chooser_request& request) {
    chooser_result result;
    invoke([&] {
        auto* h = current_host();
        if (h && h->kind() == host_kind::gtk)
            result = run_gtk_chooser(owner, request);
        else
            result = run_headless_chooser(owner, request);
    });
    return result;
}

namespace automation {

std::optional<open_chooser> wait_for_chooser(int timeout_ms) {
    std::optional<open_chooser> found;
    driver::wait_for(
        [&] {
            std::lock_guard g(pending_mutex);
            if (pending.empty()) return false;
            found = open_chooser{pending.front()->id, pending.front()->owner, pending.front()->request};
            return true;
        },
        timeout_ms);
    return found;
}

bool answer_chooser(const std::vector<std::string>& paths) {
    return end_oldest([&](const chooser_request& request) -> std::optional<chooser_result> {
        auto r = check_chooser_answer(request, paths);
        if (!r.ok) return std::nullopt;
        return r;
    });
}

bool cancel_chooser() {
    return end_oldest(
        [](const chooser_request&) -> std::optional<chooser_result> { return chooser_result{}; });
}

}  // namespace automation

}  // namespace uikit
