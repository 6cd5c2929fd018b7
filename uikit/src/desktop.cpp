/*
 * Answers two desktop questions for the rest of the toolkit: where the screen, work area and
 * taskbar lie, and which local files a text/uri-list names. screen_layout_now asks GDK on the UI
 * thread when the gtk host runs, and otherwise falls back to a fixed layout; both paths end in
 * layout_of, which works out the taskbar from the gap between screen and work area. parse_uri_list
 * splits the raw list into URIs, and local_paths_from_uris then keeps only those naming files on
 * this machine, decoded to plain paths.
 */
#include "uikit/desktop.h"

#include <gdk/gdk.h>

#include <algorithm>

#include "host.h"

namespace uikit {

namespace {

// "" when an escape is broken or decodes to NUL, which no path holds (GLib refuses both).
std::string percent_decode(std::string_view text) {
    // GLib wants a NUL-terminated string, which a string_view need not be, so the text is copied
    // first.
    const std::string escaped(text);
    gchar* decoded = g_uri_unescape_string(escaped.c_str(), nullptr);
    if (!decoded) return {};
    std::string out(decoded);
    g_free(decoded);
    return out;
}

screen_layout layout_of(rect screen, rect work) {
    screen_layout l;
    l.screen = screen;
    l.work_area = work;
    // The widest strip the work area leaves free is the taskbar's.
    int gaps[] = {screen.bottom - work.bottom, work.top - screen.top, work.left - screen.left,
                  screen.right - work.right};
    // max_element returns the first of equal maxima, so ties go to bottom, then top, left, right;
    // e.g. screen {0,0,1920,1080} and work {0,0,1920,1040} give gaps {40,0,0,0}, a bottom taskbar
    // at {0,1040,1920,1080}.
    auto widest = std::max_element(std::begin(gaps), std::end(gaps));
    // When the work area covers the whole screen every gap is zero, and the taskbar fields keep
    // screen_layout's defaults.
    if (*widest <= 0) return l;
    // The index of the widest gap picks the side, in the order the gaps array lists them.
    switch (widest - std::begin(gaps)) {
        case 0:
            l.taskbar = taskbar_side::bottom;
            l.taskbar_rect = {screen.left, work.bottom, screen.right, screen.bottom};
            break;
        case 1:
            l.taskbar = taskbar_side::top;
            l.taskbar_rect = {screen.left, screen.top, screen.right, work.top};
            break;
        case 2:
            l.taskbar = taskbar_side::left;
            l.taskbar_rect = {screen.left, screen.top, work.left, screen.bottom};
            break;
        default:
            l.taskbar = taskbar_side::right;
            l.taskbar_rect = {work.right, screen.top, screen.right, screen.bottom};
            break;
    }
    return l;
}

}  // namespace

screen_layout screen_layout_now() {
    auto* h = current_host();
    // GDK is asked only under the gtk host, and inside invoke so its calls run on the UI thread.
    if (h && h->kind() == host_kind::gtk) {
        screen_layout l;
        invoke([&] {
            auto* display = gdk_display_get_default();
            auto* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
            // Without a primary monitor the first one stands in.
            if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
            if (!monitor) return;
            GdkRectangle g, w;
            gdk_monitor_get_geometry(monitor, &g);
            // On X11 this is _NET_WORKAREA cut to the monitor.
            gdk_monitor_get_workarea(monitor, &w);
            l = layout_of({g.x, g.y, g.x + g.width, g.y + g.height},
                          {w.x, w.y, w.x + w.width, w.y + w.height});
        });
        // If no monitor was found, l stayed default-constructed, its screen is empty and the fixed
        // layout below is used.
        if (!l.screen.empty()) return l;
    }
    return layout_of({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
}

std::vector<std::string> parse_uri_list(std::string_view text) {
    std::vector<std::string> uris;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (!line.empty() && line.front() != '#') uris.emplace_back(line);
        start = end + 1;
    }
    return uris;
}

std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        std::string_view u = uri;
        // A bare absolute path is taken as it is, unless it holds a NUL byte.
        if (!u.empty() && u.front() == '/') {
            if (u.find('\0') == std::string_view::npos) paths.emplace_back(u);
            continue;
        }
        // Seven characters is the shortest usable form, "file:/x".
        if (u.size() < 7 || std::string_view(u.substr(0, 5)) != "file:") continue;
        auto rest = u.substr(5);
        if (rest.substr(0, 2) == "//") {
            rest.remove_prefix(2);
            auto slash = rest.find('/');
            if (slash == std::string_view::npos) continue;
            auto host = rest.substr(0, slash);
            if (!host.empty() && host != "localhost") continue;
            rest.remove_prefix(slash);
        }
        // This rejects relative forms such as "file:a.txt".
        if (rest.empty() || rest.front() != '/') continue;
        // A query or fragment has no place in a local file name.
        if (rest.find_first_of("?#") != std::string_view::npos) continue;
        auto path = percent_decode(rest);
        // An empty result means decoding failed, so the URI is dropped.
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace uikit
