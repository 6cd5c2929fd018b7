// The automation side of the desktop features: answering file choosers,
// dropping files, driving tray icons, reading browsers and animated pictures.
// Any thread may call these; they run on the UI thread. The socket serves the
// same as commands (README.md).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "uikit/file_chooser.h"
#include "uikit/types.h"

namespace uikit::automation {

struct open_chooser {
    int id = 0;
    int owner = 0;  // window id, 0 without an owner
    chooser_request request;
};

// The oldest chooser waiting for its answer (headless host), waiting up to timeout_ms.
std::optional<open_chooser> wait_for_chooser(int timeout_ms);
// Answers it: false when no chooser waits or the chooser refuses the paths (it stays open).
bool answer_chooser(const std::vector<std::string>& paths);
bool cancel_chooser();

// Drops URIs or paths on a window as the desktop would; only local ones arrive.
// False when the window is missing, does not take drops, or nothing local was dropped.
bool drop_files(int window_id, const std::vector<std::string>& uris);

}  // namespace uikit::automation
