// The picture preview: one remote picture of the signed-in user in a
// borderless window that sizes itself around the picture, with a toolbar to
// zoom, show the actual size, fill the work area, turn and download it. The
// picture comes from the user's big-picture cache, or is fetched into it
// through a view address of "orlo_core" and "mini_file_downloader" while a
// loading animation shows. Closing only hides the window.
//
// Routing name "preview_window". Replies are matched to the item shown by its
// res_id: a late reply for an earlier picture never replaces the one shown. A
// downloaded picture enters the cache only once its body arrived whole (it is
// written beside the cache file and renamed into place).
#pragma once

#include "dialogs/preview_placement.h"
#include "runtime/msg_routine.h"
#include "uikit/animated_picture.h"
#include "uikit/window.h"

#include <json/json.h>

#include <atomic>
#include <mutex>
#include <string>

class preview_window : public uikit::window, public msg_routine_client {
public:
    static constexpr const char* loading_picture = "RES/PreviewWindow/loading.gif";
    static constexpr const char* failure_picture = "RES/PreviewWindow/failed.png";

    preview_window();
    ~preview_window() override;

    // Shows (activated or not) or hides the window.
    void show(bool show, bool activate);
    // {"res_id", "res_ext", "res_name", "parent_id", "user_id" (decimal text),
    // "res_type", "res_size", "res_update_time", "res_remote_path"}; an empty
    // item shows the one held again.
    void show_item(const Json::Value& item);

    // Placement (the toolbar, the wheel and the replies call these).
    void show_picture(const std::string& path);
    void zoom(bool in);
    void show_actual_size();
    void fill_work_area();
    void rotate();

    std::string window_class_name() const override { return "CloudClientPreviewWindow"; }
    std::string skin_file() const override { return "PreviewWnd.xml"; }
    void init_window() override;
    void on_final_message() override {}
    void notify(uikit::notification& n) override;
    void input_wheel(uikit::point p, int delta) override;
    void input_button(uikit::point p, bool down, bool double_click = false, int button = 1,
                      unsigned modifiers = 0) override;
    void input_mouse_move(uikit::point p) override;
    // The desktop's close only hides the window; the picture stays.
    void on_native_closed() override;

    // What the window holds, for its tests.
    std::string shown_res_id() const;
    preview_placement::state placement_state() const;

protected:
    void on_message(const std::string& text) override;

private:
    struct item_record {
        std::string res_id, res_name, res_ext, parent_id, user_id, res_type, res_size, res_update_time,
            res_remote_path;
    };

    uikit::animated_picture* picture_control();
    // The cache file of the record's picture; empty without a data folder or
    // with a name that cannot be a file name.
    static std::string cache_file(const item_record& record, bool no_cache);
    void on_preview_response(const Json::Value& param, const Json::Value& user_data);
    void on_download_file_response(const Json::Value& param, const Json::Value& user_data);
    void request_download();
    bool busy() const;
    // Carries out a placement: the picture's rectangle and the window's size.
    void apply(const preview_placement::window_change& change);
    bool panning(uikit::point p);

    std::atomic<uikit::animated_picture*> picture{nullptr};
    mutable std::mutex record_lock;
    item_record record;
    // One placement at a time: the toolbar's and the replies' threads.
    mutable std::recursive_mutex placement_lock;
    preview_placement::state placement;
    std::atomic<bool> left_button_down{false};
    std::atomic<bool> dragging_picture{false};
    std::atomic<unsigned> download_serial{0};
};
