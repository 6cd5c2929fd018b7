// VeltraSetup: the installer window without arguments, the package builder
// with any.
#include "package_builder.h"
#include "setup/compat.h"
#include "setup/debug_log.h"
#include "setup_wnd.h"
#include "uikit/app.h"

int main(int argc, char** argv) {
    (void)argv;
    SuppressCompatAssistant();
    if (argc > 1) return RunPackageBuilder();
    // The window's diagnostics are for the log, not for the terminal it was started from.
    OpenSetupLog("VeltraSetup");
    uikit::kit kit;
    auto wnd = uikit::make_window<CSetupWnd>();
    if (!wnd->create(nullptr, "Orlo云盘-安装程序", uikit::style_minimize)) {
        DbgPrintW("VeltraSetup carries no usable skin archive.\n");
        return 0;
    }
    wnd->center();
    wnd->show();
    uikit::run();
    return 0;
}
