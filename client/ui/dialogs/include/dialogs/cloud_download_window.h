// The entry of cloud download tasks ("云下载"): a box for addresses, "新建BT任务",
// which sends each chosen torrent file (or a chosen folder) to orlo_core for
// parsing, and "开始下载". The service parses no torrent and the box is not
// read: "开始下载" and the close button end the dialog with 2.
//
// Routing name "cloud_download_window"; what reaches it (the parse replies
// among them) is discarded.
#pragma once

#include "runtime/msg_routine.h"
#include "uikit/file_chooser.h"
#include "uikit/window.h"

#include <functional>
#include <string>
#include <vector>

class cloud_download_window : public uikit::window, public msg_routine_client {
public:
    cloud_download_window();
    ~cloud_download_window() override;

    // Creates the dialog over the owner, centres it there and runs it modally; its result.
    static int show_modal(uikit::window* owner);

    // Lets the user pick torrent files, or a folder, and posts one
    // "parse_bt_file" per chosen path.
    void parse_bt_file();
    // The chooser parse_bt_file opens: several "*.torrent" files, a folder accepted.
    static uikit::chooser_request torrent_request();

    std::string window_class_name() const override { return "CloudClientOfflineDownload"; }
    std::string skin_file() const override { return "CloudDownloadWnd.xml"; }
    void init_window() override;
    void on_final_message() override {}
    void notify(uikit::notification& n) override;
    virtual void center_window();

protected:
    void on_message(const std::string&) override {}
};
