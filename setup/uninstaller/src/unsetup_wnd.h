// The uninstaller window, its worker and the delayed removal of the install folder.
#pragma once

#include "setup/setup_window.h"

#include <atomic>
#include <string>
#include <vector>

namespace uikit {
class progress;
}

// Posted by the worker: wparam carries the uninstall state.
inline constexpr unsigned WM_UNINSTALL_STATE = 2028;
enum : int { kUninstallAsking = 0, kUninstallRunning = 1, kUninstallFailed = 2, kUninstallDone = 3 };

// The install folder (no trailing "/") the worker found; read after the worker ended.
std::string InstallDir();
// What stays in the install folder that is not the product's (paths below
// it, folders ending in "/"); read after the worker ended.
std::vector<std::string> KeptFiles();
// The last page's line about them; empty when nothing stays.
std::string KeptFilesText(const std::string& folder, const std::vector<std::string>& kept);
// Why the uninstall failed, when the failure page's own line does not say it;
// read after the worker ended.
std::string FailureText();
inline constexpr const char* kTextNeedsAdministrator =
    "需要管理员权限才能卸载Orlo云盘，请以管理员身份运行卸载程序";

class CUninstallWorker {
public:
    CUninstallWorker();
    // True when everything the record names was removed (or nothing was installed).
    bool DoUninstall();
    bool CheckInstalled(std::vector<std::string>& programs);
    void KillClientProcesses();
    bool DeleteShortcuts();
    bool DeleteAppDataFolder();
    bool DeleteInstallRegistry();
};

class CUnSetupWnd : public CSetupWindowBase {
public:
    ~CUnSetupWnd() override;
    std::string window_class_name() const override { return "UNSETUP_WND"; }
    std::string skin_file() const override { return "CUnSetupWnd.xml"; }
    void init_window() override;
    bool handle_custom_message(uikit::message& m) override;
    void notify(uikit::notification& n) override;
    void BindControls();

    int uninstall_state() const { return state_; }
    // The self-removal is started from the destructor; tests turn it off.
    bool delete_self_on_close = true;

private:
    uikit::control* close_btn_ = nullptr;
    uikit::control* yes_ = nullptr;
    uikit::control* no_ = nullptr;
    uikit::control* page2_ = nullptr;
    uikit::control* page3_ = nullptr;
    uikit::control* page4_ = nullptr;
    uikit::progress* progress_ = nullptr;
    int counter_ = 0;
    int state_ = kUninstallAsking;
};

// The worker's thread body: uninstalls, then reports to the window.
int UninstallThreadProc(CUnSetupWnd* wnd);

// Starts the detached removal of the install folder after `delay` seconds.
void DeleteSelf(int delay);
// The removal itself, in the detached process: waits, then removes what the
// install left (the uninstaller, the marker, the manifest) and the folder when
// nothing else is in it, provided it still carries the product's marker. Exit
// code 0 when all of the product's went.
int RunDelayedRemoval(int delay, const std::string& folder);
inline constexpr const char* kDelayedRemovalSwitch = "--remove-install-folder-after";
