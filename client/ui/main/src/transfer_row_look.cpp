/*
 * Computes how a transfer list row looks for a task: the action button's images and tooltip, the
 * status text with markup, the progress value, the trimmed file name, and the tab and badge
 * labels. A row_state records only what to change, and changes_button and changes_text tell the
 * caller which parts to apply. built_state, unanswered_state and updated_state share table_state
 * for the error, pause and waiting cases. They differ in how they treat other statuses and byte
 * counts.
 */
#include "main/transfer_row_look.h"

#include "runtime/download_refusals.h"
#include "runtime/text.h"
#include "uikit/markup.h"

#include <cstdio>

namespace transfer_look {

namespace {

// The image name expands to a normal and a hover path; for example, "btn_pause_task" gives
// RES/MainWindow/btn_pause_task.png and btn_pause_task_hover.png.
row_state button_of(const char* image, const char* tooltip) {
    row_state s;
    s.normal_image = std::string("RES/MainWindow/") + image + ".png";
    s.hot_image = std::string("RES/MainWindow/") + image + "_hover.png";
    s.tooltip = tooltip;
    s.changes_button = true;
    return s;
}

row_state with_text(row_state s, std::string text) {
    s.text = std::move(text);
    s.changes_text = true;
    return s;
}

row_state pause_button() {
    return button_of("btn_pause_task", "暂停");
}

// The rows of the state table that do not depend on the byte count; false for
// any other status.
bool table_state(kind k, const std::string& status, const std::string& error_message, row_state& out) {
    // Errors and retries show the message as the text and its markup-stripped plain form as the
    // tooltip.
    if (status == "error" || status == "retry") {
        out = with_text(button_of("btn_retry_task", "重试"), error_message);
        out.text_tooltip = uikit::parse_markup(error_message).plain();
    } else if (status == "pause") {
        out = with_text(button_of("btn_start_task", "开始"), "<f 1><c #6B6B6B>已暂停...</c></f>");
    } else if (status == "waiting") {
        out = with_text(pause_button(), k == kind::download ? "<f 1><c #6B6B6B>等待下载...</c></f>"
                                                            : "<f 1><c #6B6B6B>等待上传...</c></f>");
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool offers_no_start(const std::string& task_status, const std::string& error_type) {
    return task_status == "error" && error_type == download_changed_file_error;
}

row_state changed_file_state(const std::string& error_message) {
    row_state s = with_text(row_state{}, error_message);
    s.text_tooltip = uikit::parse_markup(error_message).plain();
    s.changes_button = true;
    // Unlike button_of, this marks the button as changed with no images and button_offered set to
    // false.
    s.button_offered = false;
    return s;
}

namespace {

std::string with_number(const char* format, uint32_t n) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, n);
    return buf;
}

std::string count_text(const char* plain, const char* format, int n) {
    // Counts below one give the bare label; for example, 3 gives the label followed by (3).
    if (n < 1) return plain;
    char buf[64];
    std::snprintf(buf, sizeof buf, format, n);
    return buf;
}

}  // namespace

row_state built_state(kind k, const std::string& task_status, const std::string& error_message) {
    row_state s;
    if (table_state(k, task_status, error_message, s)) return s;
    if (task_status == "active") return with_text(pause_button(), connecting_text);
    // Any other status: the button keeps its skin.
    return with_text(row_state{}, connecting_text);
}

// For a task with no reply yet, a pending pause shows pausing_text and any other control shows the
// waiting row.
row_state unanswered_state(kind k, const std::string& control) {
    row_state s;
    if (control == "pause")
        s = with_text(pause_button(), pausing_text);
    else
        table_state(k, "waiting", {}, s);
    return s;
}

row_state updated_state(kind k, const std::string& task_status, const std::string& error_message,
                        int64_t completed, int64_t size, int64_t speed) {
    row_state s;
    if (table_state(k, task_status, error_message, s)) return s;
    // Zero bytes done shows connecting, even for an active task, before any percentage is
    // computed.
    if (completed == 0) return with_text(pause_button(), connecting_text);
    // For other statuses the state stays empty, so the caller changes nothing.
    if (task_status != "active") return s;
    // Without a size there is no share to show; the bytes still show below.
    const double percent =
        size > 0 ? static_cast<double>(static_cast<uint64_t>(completed)) / static_cast<double>(size) * 100.0
                 : 0.0;
    char buf[256];
    std::snprintf(buf, sizeof buf, "<f 1><c #6B6B6B>%2.2f%% (%s/s)</c></f>", percent,
                  format_size(static_cast<uint64_t>(speed < 0 ? 0 : speed)).c_str());
    return with_text(pause_button(), buf);
}

int progress_value(int64_t completed, int64_t size) {
    // Size 0 gives -1. Otherwise the share is clamped to 0..100 and truncated; for example, 150 of
    // 200 gives 75.
    if (size == 0) return -1;
    const double share = static_cast<double>(static_cast<uint64_t>(completed)) /
                         static_cast<double>(static_cast<uint64_t>(size)) * 100.0;
    const float narrowed = static_cast<float>(share);
    if (narrowed >= 100.0f) return 100;
    if (narrowed <= 0.0f) return 0;
    return static_cast<int>(narrowed);
}

std::string schedule_size_text(int64_t completed, const std::string& total_text) {
    return format_size(static_cast<uint64_t>(completed)) + "/" + total_text;
}

std::string fit_name(const std::string& name, int measured_width, int field_width) {
    // Example: with field width 300, measured width 400 and 10 UTF-16 units, 236 pixels are
    // available, each unit counts as 40 (rounded up), and 236/40 - 2 = 3 units are kept before
    // "...".
    const int available = field_width - 64;
    if (measured_width <= available) return name;
    const std::u16string wide = utf8_to_wide(name);
    const int units = static_cast<int>(wide.size());
    if (units == 0) return {};
    const int per_unit = (measured_width + units - 1) / units;
    const int keep = available / per_unit - 2;
    // If no unit remains after leaving room for the dots, the name becomes empty.
    if (keep <= 0) return {};
    return wide_to_utf8(wide.substr(0, static_cast<std::size_t>(keep))) + "...";
}

std::string download_expired_retry_text(uint32_t retry) {
    return with_number("<f 1><c #FF0000>任务已过期，正在第%u次重试</c></f>", retry);
}

std::string download_retry_text(uint32_t retry) {
    return with_number("<f 1><c #FF0000>下载失败，正在第%u次重试</c></f>", retry);
}

std::string upload_retry_text(uint32_t retry) {
    return with_number("<f 1><c #FF0000>上传失败，正在第%u次重试</c></f>", retry);
}

std::string download_error_text(const std::string& code) {
    return "<f 1><c #FF0000>下载失败（" + code + "）</c></f>";
}

std::string restored_retry_failure_text(kind k, const std::string& retry_text) {
    if (k == kind::upload) return upload_error_text;
    // The expired address is told by the retry text itself; an engine's other
    // code was never stored.
    const std::string expired = "<f 1><c #FF0000>任务已过期，";
    // The test is a prefix match against the opening that download_expired_retry_text writes.
    return retry_text.rfind(expired, 0) == 0 ? download_expired_error_text : download_failed_text;
}

std::string download_option_text(int n) {
    return count_text("下 载", "下 载(%d)", n);
}

std::string upload_option_text(int n) {
    return count_text("上 传", "上 传(%d)", n);
}

std::string offline_option_text(int n) {
    return count_text("云下载", "云下载(%d)", n);
}

// Counts below 10 use the narrowest image and counts below 100 a wider one. Larger counts show 99+
// on the widest image.
badge badge_for(int count) {
    badge b;
    b.height = 14;
    b.pad_top = -1;
    if (count < 10) {
        b.text = std::to_string(count);
        b.image = "RES\\Common\\red_dot_x.png";
        b.width = 15;
        b.pad_left = 4;
    } else if (count < 100) {
        b.text = std::to_string(count);
        b.image = "RES\\Common\\red_dot_xx.png";
        b.width = 20;
        b.pad_left = 3;
    } else {
        b.text = "99+";
        b.image = "RES\\Common\\red_dot_xxx.png";
        b.width = 25;
        b.pad_left = 3;
    }
    return b;
}

}  // namespace transfer_look
