// The choice of the local folder for a download ("设置下载储存路径"): what is
// about to be downloaded (icon or thumbnail, a name line, a size line), the
// folder with the free space of its file system, a folder browser and
// "默认此路径为下载路径". "下载" stores the folder and the flag with one
// synchronous "set_config" to "main_window" and closes with 1; the caller then
// reads both back from its settings. Cancel and close give 2.
//
// Routing name "set_save_path_window"; what reaches it is discarded.
#pragma once

#include "runtime/msg_routine.h"
#include "uikit/window.h"

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class set_save_path_window : public uikit::window, public msg_routine_client {
public:
    // Asks the user for a folder; "" when cancelled.
    using folder_chooser = std::function<std::string(uikit::window* owner, const std::string& title)>;

    // Without a chooser the desktop's folder chooser is used.
    explicit set_save_path_window(folder_chooser choose_folder = {});
    ~set_save_path_window() override;

    // Asks where to download: creates the dialog over the owner with the
    // parameter, centres it there and runs it modally on the calling thread.
    // 1 when a folder was stored with "set_config", 2 when cancelled (0 when
    // the skin cannot be read). The parameter:
    //   {"user_id": text, "download_save_path": the folder in the settings,
    //    "tasks": [{"res_id", "res_name", "res_type", "res_ext", "res_size"}]}
    static int show_modal(uikit::window* owner, const Json::Value& param, folder_chooser choose_folder = {});

    // The parameter above; an empty one changes nothing.
    void set_param(const Json::Value& param);

    // What the window shows about the tasks, worked out by set_param.
    std::string name_line() const;
    std::string size_line() const;
    std::string icon_image() const;

    // "剩余空间：" and the free bytes of the file system holding the folder (or,
    // for a folder not made yet, its nearest existing parent); empty when they
    // cannot be read.
    static std::string free_space_text(const std::string& folder);

    std::string window_class_name() const override { return "CloudClientSetSavePath"; }
    std::string skin_file() const override { return "SetSavePathWnd.xml"; }
    void init_window() override;
    void on_final_message() override {}
    void notify(uikit::notification& n) override;
    virtual void center_window();

protected:
    void on_message(const std::string&) override {}

private:
    void browse();
    void confirm();

    folder_chooser choose_folder;
    mutable std::mutex values_lock;
    std::string folder;
    std::string name_text;
    std::string size_text;
    std::string icon;
};
