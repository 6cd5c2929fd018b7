// Veltra_Cloud_UnLoad: the uninstaller window. The install folder itself is
// removed later by a detached copy of this program started with the removal switch.
#include "setup/compat.h"
#include "setup/debug_log.h"
#include "uikit/app.h"
#include "unsetup_wnd.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], kDelayedRemovalSwitch) == 0)
        return RunDelayedRemoval(std::atoi(argv[2]), argv[3]);
    SuppressCompatAssistant();
    // The window's diagnostics are for the log, not for the terminal it was started from.
    OpenSetupLog("Veltra_Cloud_UnLoad");
    uikit::kit kit;
    {
        auto wnd = uikit::make_window<CUnSetupWnd>();
        if (!wnd->create(nullptr, "卸载", uikit::style_minimize)) {
            DbgPrintW("Veltra_Cloud_UnLoad carries no usable skin archive.\n");
            return 0;
        }
        wnd->center();
        wnd->show();
        uikit::run();
    }
    return 0;
}
