// The live tray icons, for automation.
#pragma once

#include <string>
#include <vector>

#include "uikit/tray_icon.h"

namespace uikit {

struct tray_record {
    int id = 0;
    int owner = 0;
    std::string tip;
    tray_icon::shown_as how = tray_icon::shown_as::none;
    std::vector<std::string> notifications;
};

std::vector<tray_record> live_trays();
// The mouse on icon `id` (0: the first shown); false when there is none.
bool deliver_to_tray(int id, unsigned mouse_message, point where);

}  // namespace uikit
