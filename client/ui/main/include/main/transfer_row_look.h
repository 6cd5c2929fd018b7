// What the transfer lists show, as pure functions of a task's values: the state
// text and control button of a running row, the progress, the fitted name, the
// retry and failure texts, the counts on the page options and the badge. The
// window code only applies these to controls, so every text and rule is tested
// here without a window.
#pragma once

#include <cstdint>
#include <string>

namespace transfer_look {

enum class kind { download, upload };

// The state text and the control button of a running row. A field left empty
// is not changed on the row.
struct row_state {
    std::string text;
    std::string normal_image;
    std::string hot_image;  // also the pushed image
    std::string tooltip;
    // The schedule text's own tooltip: a failure's whole text, which a long
    // one needs where its line cuts it; empty for every other state.
    std::string text_tooltip;
    bool changes_text = false;
    bool changes_button = false;
    // With changes_button: whether the button can be pressed. One that cannot
    // has no image and no tooltip, and keeps its place in the row.
    bool button_offered = true;
};

// The look when the row is built from the task.
row_state built_state(kind k, const std::string& task_status, const std::string& error_message);
// The look when a running task is redrawn; speed in bytes per second.
row_state updated_state(kind k, const std::string& task_status, const std::string& error_message,
                        int64_t completed, int64_t size, int64_t speed);

// The look of a row whose pause ("pause") or start ("start") the task manager
// has not answered yet: what is coming. Its button takes no press until the
// answer (the main window's press handlers), so that a second press never
// undoes the first.
row_state unanswered_state(kind k, const std::string& control);

// A download refused because its file changed since the engine left it
// (download_changed_file_error): no start can help (the user deletes the row
// and downloads again), so the failed row says why and offers no control button.
bool offers_no_start(const std::string& task_status, const std::string& error_type);
row_state changed_file_state(const std::string& error_message);

inline constexpr const char* connecting_text = "<f 1><c #6B6B6B>正在连接...</c></f>";
inline constexpr const char* pausing_text = "<f 1><c #6B6B6B>正在暂停...</c></f>";

// The bar's value, 0 to 100; -1 when the size is 0 (the bar keeps its value).
int progress_value(int64_t completed, int64_t size);
// "<done>/<total>" with the sizes written by format_size.
std::string schedule_size_text(int64_t completed, const std::string& total_text);

// The name shown in a field field_width wide when the whole name measures
// measured_width pixels: the whole name, or its first units followed by "...".
// Empty when not even one unit fits.
std::string fit_name(const std::string& name, int measured_width, int field_width);

// The red texts of a failed transfer. retry is the number of the retry about
// to be made (1 to 5).
std::string download_expired_retry_text(uint32_t retry);
std::string download_retry_text(uint32_t retry);
std::string upload_retry_text(uint32_t retry);
inline constexpr const char* download_expired_error_text = "<f 1><c #FF0000>下载失败，任务已过期</c></f>";
inline constexpr const char* disk_full_error_text = "<f 1><c #FF0000>磁盘空间不足，请清理后重试</c></f>";
inline constexpr const char* upload_error_text = "<f 1><c #FF0000>上传失败</c></f>";
// The engine reported a download done, but its file is not on the disk whole.
inline constexpr const char* download_file_gone_text =
    "<f 1><c #FF0000>下载失败，本地文件已修改或已删除</c></f>";
std::string download_error_text(const std::string& code);
// A download's failure when its engine code is no longer known.
inline constexpr const char* download_failed_text = "<f 1><c #FF0000>下载失败</c></f>";
// What a row that waited for its automatic retry shows once the client has
// ended meanwhile: no timer makes that retry, so the row says it failed and
// waits for the user's start. retry_text is the row's stored retry text.
std::string restored_retry_failure_text(kind k, const std::string& retry_text);

inline constexpr uint32_t max_retries = 5;
// The wait before retry number `retry` (1 to 5): 5, 10, 15, 20 and 25 seconds.
inline uint32_t retry_wait_ms(uint32_t retry) {
    return retry * 5000;
}

// The page options' texts for n running tasks.
std::string download_option_text(int n);
std::string upload_option_text(int n);
std::string offline_option_text(int n);

// The badge over the transfer-list option for a count above 0.
struct badge {
    std::string text;
    std::string image;
    int width = 0;
    int height = 0;
    int pad_left = 0, pad_top = 0, pad_right = 0, pad_bottom = 0;
};
badge badge_for(int count);

}  // namespace transfer_look
