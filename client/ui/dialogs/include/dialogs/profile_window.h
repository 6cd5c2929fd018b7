// The properties of one remote file or folder ("属性"): icon or thumbnail,
// name, type, location, size and modification time, from the data of a
// "get_resource_info" reply. The location button takes the main window to the
// folder that holds the item (result 1); the close button gives 2.
//
// Routing name "profile_window"; what reaches it is discarded.
#pragma once

#include "runtime/msg_routine.h"
#include "uikit/window.h"

#include <json/json.h>

#include <mutex>
#include <string>

class profile_window : public uikit::window, public msg_routine_client {
public:
    profile_window();
    ~profile_window() override;

    // The "data" object of get_resource_info_response.
    void set_param(const Json::Value& data);
    // Posts "follow_location" with the parent folder to "main_window".
    void follow_location();

    std::string window_class_name() const override { return "CloudClientProfile"; }
    std::string skin_file() const override { return "ProfileWnd.xml"; }
    void init_window() override;
    void on_final_message() override {}
    void notify(uikit::notification& n) override;
    virtual void center_window();

protected:
    void on_message(const std::string&) override {}

private:
    std::mutex values_lock;
    std::string name, resource_id, extension, type, location, size_text, update_time, parent_id, creator_id;
};
