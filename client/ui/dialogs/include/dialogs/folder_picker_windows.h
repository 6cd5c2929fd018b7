// The two remote folder pickers: moving the items selected in the file list
// ("文件移动") and restoring the items selected in the recycle bin ("恢复文件到")
// into a folder chosen from a tree that the service fills as folders open. The
// OK button sends the request to orlo_core on behalf of "main_window", which
// receives the reply and updates its list; the picker closes at once (1), the
// cancel and close buttons give 2.
#pragma once

#include "runtime/msg_routine.h"
#include "uikit/window.h"

#include <json/json.h>

#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace uikit {
class tree_node;
class tree_view;
}  // namespace uikit

// What the twins share; they differ in names and in the request OK sends.
class folder_picker_window : public uikit::window, public msg_routine_client {
public:
    // {"files": [ids], "folders": [ids], "root": root folder id, "parent_id": unused}.
    void set_param(const Json::Value& param);
    // Asks the service for the first page of a folder's sub-folders.
    void enum_folders(const std::string& folder_id);

    void init_window() override;
    void on_final_message() override {}
    void notify(uikit::notification& n) override;
    virtual void center_window();

protected:
    folder_picker_window(std::string routing_name, std::string request);
    void on_message(const std::string& text) override;
    bool handle_custom_message(uikit::message& m) override;

private:
    void add_folders(const Json::Value& param, const Json::Value& user_data);
    void insert_folders(const std::string& parent_id, const Json::Value& entries);
    void send_request();
    std::string target_now();

    const std::string request;
    std::mutex values_lock;
    Json::Value files{Json::arrayValue};
    Json::Value folders{Json::arrayValue};
    std::string target;
    std::string root;
    // Folder listings (parent id, entries) waiting for the UI thread.
    std::deque<std::pair<std::string, Json::Value>> listings;
};

class move_file_window : public folder_picker_window {
public:
    move_file_window();
    ~move_file_window() override;
    std::string window_class_name() const override { return "CloudClientMoveFile"; }
    std::string skin_file() const override { return "MoveFileWnd.xml"; }
};

class recovery_file_window : public folder_picker_window {
public:
    recovery_file_window();
    ~recovery_file_window() override;
    std::string window_class_name() const override { return "CloudClientRecoveryFile"; }
    std::string skin_file() const override { return "RecoveryFileWnd.xml"; }
};
