// Where the kit meets the desktop: the screen's work area and the taskbar's
// side, and the paths of files dropped on a window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "uikit/types.h"

namespace uikit {

enum class taskbar_side { none, bottom, top, left, right };

struct screen_layout {
    rect screen;     // the primary monitor
    rect work_area;  // without the panels the window manager reserves (_NET_WORKAREA)
    taskbar_side taskbar = taskbar_side::none;
    rect taskbar_rect;  // the strip between the work area and the screen edge on that side
};

// The headless host answers with a fixed 1920 x 1080 screen whose bottom 40
// pixels are the taskbar.
screen_layout screen_layout_now();

// The local paths of a drop: text/uri-list lines ("#" lines are comments) or
// absolute paths. Only file: URIs of this machine (no host, or "localhost")
// count; other URIs are left out. Percent escapes are decoded.
std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris);
std::vector<std::string> parse_uri_list(std::string_view text);

}  // namespace uikit
