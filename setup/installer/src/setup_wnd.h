// The installer window and the install flow.
#pragma once

#include "setup/file_helpers.h"
#include "setup/install_record.h"
#include "setup/setup_window.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace uikit {
class button;
class check_box;
class edit;
class progress;
}  // namespace uikit

// Install states, written by the worker and read by the timer.
enum : int { kInstallNotStarted = 0, kInstalling = 1, kInstallFailed = 2, kInstallExtracted = 3 };

class CSetupWnd : public CSetupWindowBase {
public:
    CSetupWnd();
    ~CSetupWnd() override;

    std::string window_class_name() const override { return "SETUP_WND"; }
    std::string skin_file() const override { return "CSetupWnd.xml"; }
    void init_window() override;
    bool handle_custom_message(uikit::message& m) override;
    void notify(uikit::notification& n) override;

    void BindControls();
    void InitData();
    bool StartInstall();
    bool FindOldInstall(std::vector<std::string>& old_programs);
    bool SetInstallReg(const std::string& image_path);
    // The manifest in `folder` when the earlier install the record names lies
    // there; a manifest no record points to is no one's word on what is ours.
    std::optional<std::vector<std::string>> EarlierManifest(const std::string& folder);
    // The question before installing into `folder`: none when it holds only
    // the product's; the files the install would replace when it holds any of
    // the product's names that the product did not write; else "" (the
    // layout's question about other files).
    std::optional<std::string> InstallQuestion(const std::string& folder);
    // True when every shortcut was saved.
    bool CreateShortcuts(std::vector<std::string> programs);
    bool UpdateSetupButton();
    bool OpenAgreement();
    bool BrowseInstallFolder();
    bool ConfirmClose();

    // Read by tests and the automation of whole runs.
    int install_state() const { return install_state_.load(); }
    const std::string& install_folder() const { return install_folder_; }
    const std::vector<std::string>& program_list() const { return programs_; }
    std::string product_key() const { return product_key_; }

    // The agreement address; the service's web host comes from the settings.
    static std::string agreement_address();

private:
    friend int FileInstallThread(CSetupWnd* wnd);
    void finish_success();
    void finish_failure(const std::string& text);
    // Makes and opens the chosen folder; on a refusal shows the failure page
    // at once (nothing of an earlier install touched yet) and returns false.
    bool open_install_folder(const std::string& path);
    void confirm_close_now();
    void browse_now();
    void start_install_now();

    uikit::control* close_btn_ = nullptr;
    uikit::control* product_label_ = nullptr;
    uikit::control* page1_ = nullptr;
    uikit::button* setup_btn_ = nullptr;
    uikit::check_box* allow_box_ = nullptr;
    uikit::control* agreement_btn_ = nullptr;
    uikit::control* path_edit_ = nullptr;
    uikit::control* browse_btn_ = nullptr;
    uikit::control* page2_ = nullptr;
    uikit::progress* progress_ = nullptr;

    std::string product_key_;
    std::vector<std::string> programs_;
    std::string install_folder_;
    // The install folder, opened once: the worker writes only through it.
    setup_fd install_dir_;
    std::atomic<int> install_state_{kInstallNotStarted};
    int progress_counter_ = 0;
    int progress_max_ = 100;
    bool installing_ = false;
    bool record_written_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The extraction worker: 1 on success, 0 on failure.
int FileInstallThread(CSetupWnd* wnd);
