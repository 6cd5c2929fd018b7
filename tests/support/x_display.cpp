/*
 * Drives an X display for tests through Xlib and XTest. x_display holds one connection and reads
 * the root's EWMH properties to list shown top-level windows from bottom to top, and find() picks
 * among them by title and size. It also reads screen pixels and sends synthetic pointer and key
 * input, syncing after each event so the server has taken it. Its reading calls run under
 * errors_ignored, so a window that vanished gives an empty result instead of an Xlib error exit.
 * window_manager spawns openbox with a private home, waits until x_display::managed() sees it, and
 * stops it on destruction.
 */
#include "x_display.h"

#include "wait.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace test_support {

namespace {

// The header keeps the connection as void*; this turns it back into Xlib's Display*.
Display* d(void* p) {
    return static_cast<Display*>(p);
}

// Swallows every protocol error while installed.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

// A window can go between listing it and reading it; Xlib's own handler would
// end the test on that BadWindow. Swapped in only for the helper's own calls,
// so a toolkit in the same process keeps its handler otherwise.
class errors_ignored {
public:
    // XSetErrorHandler is process-wide, not per display, so the previous handler is kept to be put
    // back.
    explicit errors_ignored(Display* display) : display_(display), old_(XSetErrorHandler(ignore_error)) {}
    ~errors_ignored() {
        // Errors arrive asynchronously, so the sync makes any error from a request sent under the
        // guard reach the ignoring handler before the old one returns.
        XSync(display_, False);
        XSetErrorHandler(old_);
    }
    errors_ignored(const errors_ignored&) = delete;
    errors_ignored& operator=(const errors_ignored&) = delete;

private:
    Display* display_;
    XErrorHandler old_;
};

// The 32-bit items (windows, or atoms) of a property, or nothing when it is missing.
std::optional<std::vector<unsigned long>> window_list(Display* display, Window window, const char* name,
                                                      Atom type = XA_WINDOW) {
    Atom kind = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    // Asks for up to 65536 32-bit units of the property, accepting only the requested type. A
    // failed request or no data gives nothing.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 65536, False, type, &kind,
                           &format, &count, &left, &data) != Success ||
        !data) {
        return std::nullopt;
    }
    std::vector<unsigned long> out;
    // Xlib hands format-32 items back as C longs, one per unsigned long even on 64-bit hosts, so
    // the buffer is read as unsigned long.
    if (format == 32)
        for (unsigned long i = 0; i < count; ++i) out.push_back(reinterpret_cast<unsigned long*>(data)[i]);
    XFree(data);
    // The buffer is freed first; a property of another type than requested then counts as missing.
    if (kind != type) return std::nullopt;
    return out;
}

}  // namespace

x_display::x_display(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}

x_display::~x_display() {
    if (display_) XCloseDisplay(d(display_));
}

bool x_display::managed() {
    errors_ignored guard(d(display_));
    // The EWMH check: the root names a window of the manager's, which must still exist. A manager
    // that exited can leave the property naming a window that is gone, and the attributes call
    // then fails.
    auto check = window_list(d(display_), DefaultRootWindow(d(display_)), "_NET_SUPPORTING_WM_CHECK");
    if (!check || check->empty()) return false;
    XWindowAttributes a;
    return XGetWindowAttributes(d(display_), (*check)[0], &a) != 0;
}

std::vector<unsigned long> x_display::shown_windows() {
    Display* display = d(display_);
    errors_ignored guard(display);
    const Window root = DefaultRootWindow(display);
    std::vector<unsigned long> all;
    // The stacking list is trusted only while a manager is live. Otherwise the root's children
    // stand in, which XQueryTree returns bottom-most first.
    if (auto stacking = window_list(display, root, "_NET_CLIENT_LIST_STACKING"); stacking && managed()) {
        all = *stacking;
    } else {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, root, &r, &parent, &children, &count)) {
            all.assign(children, children + count);
            if (children) XFree(children);
        }
    }
    std::vector<unsigned long> shown;
    // Either list may hold unmapped or destroyed windows; only viewable ones are kept, and a gone
    // window just fails the attributes call under the guard.
    for (unsigned long w : all) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable) shown.push_back(w);
    }
    return shown;
}

bool x_display::kept_above(unsigned long window) {
    Display* display = d(display_);
    errors_ignored guard(display);
    // _NET_WM_STATE is a list of atoms, and the window is kept above when _NET_WM_STATE_ABOVE is
    // among them. A missing property gives false.
    const auto state = window_list(display, window, "_NET_WM_STATE", XA_ATOM);
    const unsigned long above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    return state && std::find(state->begin(), state->end(), above) != state->end();
}

std::string x_display::title(unsigned long window) {
    Display* display = d(display_);
    errors_ignored guard(display);
    Atom kind = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    // Reads only a UTF8_STRING _NET_WM_NAME of up to 1024 32-bit units (4096 bytes), so a window
    // titled only through WM_NAME yields an empty string. For format 8, count is the byte count.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &kind, &format, &count, &left,
                           &data) != Success ||
        !data) {
        return {};
    }
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

std::optional<x_display::geometry> x_display::geometry_of(unsigned long window) {
    Display* display = d(display_);
    errors_ignored guard(display);
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The attributes' x and y are relative to the parent, which under a manager is its frame, so
    // the origin comes from translating (0,0) into root coordinates.
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return std::nullopt;
    return geometry{x, y, a.width, a.height};
}

unsigned long x_display::find(const std::string& wanted, int width, int height) {
    const auto shown = shown_windows();
    // Walks from the end of the list, the top of the stack, so of two windows with one title the
    // upper wins. Width 0 skips the size test, and height is only compared when width is given:
    // find("Main", 400, 300) skips a 400x200 "Main".
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        if (title(*it) != wanted) continue;
        if (width > 0) {
            auto g = geometry_of(*it);
            if (!g || g->width != width || g->height != height) continue;
        }
        return *it;
    }
    return 0;
}

void x_display::focus(unsigned long window) {
    errors_ignored guard(d(display_));
    // If the window goes away, focus falls back to the pointer's root.
    XSetInputFocus(d(display_), window, RevertToPointerRoot, CurrentTime);
}

std::vector<std::uint32_t> x_display::screen_pixels(const geometry& area) {
    Display* display = d(display_);
    errors_ignored guard(display);
    // Reads from the root, so overlapping windows appear as stacked. A non-positive size returns
    // empty before any request.
    if (area.width <= 0 || area.height <= 0) return {};
    XImage* shown =
        XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                  static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (!shown) return {};
    std::vector<std::uint32_t> out;
    // Only the common 24-bit layout with these masks is converted; any other visual gives empty.
    // Alpha is forced on, so pixel 0x123456 becomes 0xFF123456.
    if (shown->red_mask == 0xFF0000 && shown->green_mask == 0xFF00 && shown->blue_mask == 0xFF) {
        out.reserve(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x)
                out.push_back(0xFF000000u | static_cast<std::uint32_t>(XGetPixel(shown, x, y) & 0xFFFFFF));
    }
    XDestroyImage(shown);
    return out;
}

void x_display::move(int x, int y) {
    // Screen -1 means the current screen; x and y are root coordinates.
    XTestFakeMotionEvent(d(display_), -1, x, y, CurrentTime);
    sync();
}

void x_display::press(int button) {
    XTestFakeButtonEvent(d(display_), static_cast<unsigned>(button), True, CurrentTime);
    sync();
}

void x_display::release(int button) {
    XTestFakeButtonEvent(d(display_), static_cast<unsigned>(button), False, CurrentTime);
    sync();
}

void x_display::click(int x, int y, int button) {
    move(x, y);
    press(button);
    release(button);
}

void x_display::key(const std::string& keysym) {
    Display* display = d(display_);
    // An unknown name gives NoSymbol, and a keysym without a keycode in the current map sends
    // nothing.
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
    if (!code) return;
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    sync();
}

void x_display::sync() {
    XSync(d(display_), False);
}

window_manager::window_manager(const std::string& display) {
    // Without a temporary home nothing is started, and running_ stays false. The environment holds
    // only this home, its XDG folders, the display and PATH, so the user's own configuration is
    // neither read nor written.
    if (home_.path.empty()) return;
    std::vector<std::string> env = {
        "DISPLAY=" + display, "HOME=" + home_.path, "XDG_CONFIG_HOME=" + home_.path + "/config",
        "XDG_CACHE_HOME=" + home_.path + "/cache", "XDG_DATA_HOME=" + home_.path + "/data"};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    // argv and envp point into the strings of env and args, which must outlive the spawn call.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"openbox", "--sm-disable"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "openbox", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        return;
    }
    x_display x(display);
    // Waits until the manager either exits, in which case waitpid reaps it and pid_ becomes -1 so
    // the destructor does nothing, or marks the display as managed. The trailing pid_ > 0 turns
    // the first case into false. An unopenable display leaves running_ false while the process
    // runs on until the destructor.
    running_ = x.ok() && eventually([&] {
                   int status = 0;
                   if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                       pid_ = -1;
                       return true;  // it gave up: running_ stays false below
                   }
                   return x.managed();
               }) &&
               pid_ > 0;
}

window_manager::~window_manager() {
    // Nothing to stop when the spawn failed or the manager already exited and was reaped.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

}  // namespace test_support
