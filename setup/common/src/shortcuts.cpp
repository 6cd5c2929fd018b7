/*
 * Builds the paths of the desktop shortcut and the menu folder, creates folders, and writes
 * desktop entry files. When setup runs as root, each folder it creates and each entry it writes is
 * handed to the desktop user. The entry is written to a ".tmp" file beside the target and renamed
 * into place, so the target path only ever holds a complete entry. Failures return false with
 * errno set.
 */
#include "setup/shortcuts.h"

#include "platform/autostart.h"
#include "platform/folders.h"
#include "setup/process_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Acts only under root. lchown changes the path itself and not what a link points to, and its
// result is discarded on purpose.
void give_to_user(const std::string& path) {
    if (::geteuid() != 0) return;
    if (auto user = desktop_user()) (void)!::lchown(path.c_str(), user->uid, user->gid);
}

// A desktop entry value: no line break may end it early.
std::string entry_value(const std::string& text) {
    std::string out;
    // For example, a name holding a line break followed by "x" comes out as a backslash, "n", "x",
    // so the entry stays on one line.
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

}  // namespace

// Empty when the desktop folder is unknown, so callers can tell "no desktop" apart from a real
// path.
std::string DesktopShortcutPath() {
    const std::string desktop = platform::get_special_folder(platform::special_folder::desktop);
    return desktop.empty() ? std::string() : desktop + "/" + kShortcutName + ".desktop";
}

std::string MenuFolderPath() {
    const std::string programs = platform::get_special_folder(platform::special_folder::programs);
    return programs.empty() ? std::string() : programs + "/" + kShortcutName;
}

// The path must be absolute, or EINVAL is set. Each prefix is made in turn. For "/a/b" a slash is
// appended, and then "/a" and "/a/b" are created. Only the parts made here go to the user. Parts
// that already exist are left with their owner.
bool MakeUserFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') {
        errno = EINVAL;
        return false;
    }
    std::string path = folder;
    if (path.back() != '/') path += '/';
    for (std::size_t pos = 1; pos < path.size(); ++pos) {
        if (path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) == 0)
            give_to_user(part);
        else if (errno != EEXIST)
            return false;
    }
    struct stat st {};
    // The final stat makes a plain file at the folder's path count as failure, even though mkdir
    // only reported EEXIST.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteDesktopShortcut(const std::string& path, const std::string& name, const std::string& target,
                          const std::string& working_folder, const desktop_entry_look& look) {
    const std::string exec = platform::desktop_exec_quote(target);
    if (path.empty() || exec.empty()) {
        errno = EINVAL;
        return false;
    }
    // The folder is everything before the last slash. For "/home/u/Desktop/x.desktop" that is
    // "/home/u/Desktop".
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!MakeUserFolder(folder)) return false;
    std::string text = "[Desktop Entry]\nType=Application\nName=" + entry_value(name) + "\nExec=" + exec +
                       "\nPath=" + entry_value(working_folder) + "\nTerminal=false\n";
    if (!look.comment.empty()) text += "Comment=" + entry_value(look.comment) + "\n";
    if (!look.icon.empty()) text += "Icon=" + entry_value(look.icon) + "\n";
    if (!look.categories.empty()) text += "Categories=" + entry_value(look.categories) + "\n";
    const std::string temp = path + ".tmp";
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fchmod(fd, 0755) == 0 && ok;  // desktops start only entries marked executable
    ok = ::close(fd) == 0 && ok;
    // Ownership is handed over before the rename, so the entry already belongs to the user when it
    // appears at its path.
    give_to_user(temp);
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    // errno is saved because unlink may overwrite the code of the failure being reported.
    const int e = errno;
    ::unlink(temp.c_str());
    errno = e;
    return false;
}
