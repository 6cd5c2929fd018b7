// What a transfer row, the page options and the badge show for a task's values.
#include "main/transfer_row_look.h"

#include <gtest/gtest.h>

using namespace transfer_look;

namespace {

// Failure text handed to both builders as the error text; the retry and error cases expect it back
// exactly, so those statuses show the given text rather than composing their own.
const std::string red = "<f 1><c #FF0000>下载失败（3）</c></f>";

// One table row: update picks updated_state over built_state, and completed, size and speed reach
// only updated_state.
struct state_case {
    const char* what;
    bool update;
    kind k;
    const char* status;
    int64_t completed, size, speed;
    const char* text;   // nullptr: the text stays
    const char* image;  // nullptr: the button stays
    // Compared only when image is set, since a kept button has no new tooltip.
    const char* tooltip;
};

// An unknown status such as "stopped" or "completed" behaves differently by path: building shows
// connecting_text and keeps the button, while updating with no bytes shows connecting_text plus
// the pause button and, once bytes exist, changes nothing at all.
TEST(transfer_row_look, state_text_and_button_follow_the_status) {
    const state_case cases[] = {
        {"built active", false, kind::download, "active", 10, 100, 0, connecting_text, "btn_pause_task",
         "暂停"},
        {"built waiting download", false, kind::download, "waiting", 0, 100, 0,
         "<f 1><c #6B6B6B>等待下载...</c></f>", "btn_pause_task", "暂停"},
        {"built waiting upload", false, kind::upload, "waiting", 0, 100, 0,
         "<f 1><c #6B6B6B>等待上传...</c></f>", "btn_pause_task", "暂停"},
        {"built pause", false, kind::upload, "pause", 0, 100, 0, "<f 1><c #6B6B6B>已暂停...</c></f>",
         "btn_start_task", "开始"},
        {"built retry", false, kind::download, "retry", 0, 100, 0, red.c_str(), "btn_retry_task", "重试"},
        {"built error", false, kind::upload, "error", 0, 100, 0, red.c_str(), "btn_retry_task", "重试"},
        {"built unknown", false, kind::download, "stopped", 0, 100, 0, connecting_text, nullptr, nullptr},
        {"update active with bytes", true, kind::download, "active", 1048576, 4194304, 524288,
         "<f 1><c #6B6B6B>25.00% (512.00 KB/s)</c></f>", "btn_pause_task", "暂停"},
        {"update active share not rounded", true, kind::upload, "active", 1, 3, 0,
         "<f 1><c #6B6B6B>33.33% (0 B/s)</c></f>", "btn_pause_task", "暂停"},
        {"update active no bytes", true, kind::download, "active", 0, 100, 0, connecting_text,
         "btn_pause_task", "暂停"},
        {"update unknown no bytes", true, kind::download, "completed", 0, 100, 0, connecting_text,
         "btn_pause_task", "暂停"},
        {"update unknown with bytes", true, kind::download, "completed", 50, 100, 0, nullptr, nullptr,
         nullptr},
        {"update retry with bytes", true, kind::download, "retry", 50, 100, 0, red.c_str(), "btn_retry_task",
         "重试"},
        {"update pause", true, kind::download, "pause", 50, 100, 0, "<f 1><c #6B6B6B>已暂停...</c></f>",
         "btn_start_task", "开始"},
        {"update waiting upload", true, kind::upload, "waiting", 0, 100, 0,
         "<f 1><c #6B6B6B>等待上传...</c></f>", "btn_pause_task", "暂停"},
    };
    for (const state_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Trace of the byte case: 1048576 of 4194304 is 25.00%, and 524288 bytes per second prints
        // as 512.00 KB/s; a zero speed prints as "0 B/s" with no decimals.
        const row_state s = c.update ? updated_state(c.k, c.status, red, c.completed, c.size, c.speed)
                                     : built_state(c.k, c.status, red);
        // The flag must match whether an expected text exists, so a null entry checks that the row
        // keeps its current text.
        EXPECT_EQ(s.changes_text, c.text != nullptr);
        if (c.text) {
            EXPECT_EQ(s.text, c.text);
        }
        EXPECT_EQ(s.changes_button, c.image != nullptr);
        if (c.image) {
            // Both paths grow from one base name, e.g. btn_pause_task gives
            // RES/MainWindow/btn_pause_task.png and RES/MainWindow/btn_pause_task_hover.png.
            EXPECT_EQ(s.normal_image, std::string("RES/MainWindow/") + c.image + ".png");
            EXPECT_EQ(s.hot_image, std::string("RES/MainWindow/") + c.image + "_hover.png");
            EXPECT_EQ(s.tooltip, c.tooltip);
        }
    }
}

// A row whose press the task manager has not answered says what is coming.
TEST(transfer_row_look, an_unanswered_press_shows_what_comes) {
    const struct {
        const char* control;
        kind k;
        const char* text;
    } cases[] = {
        {"pause", kind::download, "<f 1><c #6B6B6B>正在暂停...</c></f>"},
        {"pause", kind::upload, "<f 1><c #6B6B6B>正在暂停...</c></f>"},
        {"start", kind::download, "<f 1><c #6B6B6B>等待下载...</c></f>"},
        {"start", kind::upload, "<f 1><c #6B6B6B>等待上传...</c></f>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Only the "start" text depends on the kind; every case, a pause press included, expects
        // the pause button and tooltip.
        const row_state s = unanswered_state(c.k, c.control);
        EXPECT_TRUE(s.changes_text);
        EXPECT_EQ(s.text, c.text);
        EXPECT_TRUE(s.changes_button);
        EXPECT_EQ(s.normal_image, "RES/MainWindow/btn_pause_task.png");
        EXPECT_EQ(s.tooltip, "暂停");
    }
}

TEST(transfer_row_look, progress_is_a_whole_share_and_keeps_the_bar_without_a_size) {
    EXPECT_EQ(progress_value(1048576, 4194304), 25);
    // The share is truncated, not rounded: 999 of 1000 gives 99, more bytes than the size stop at
    // 100, and a zero size returns -1.
    EXPECT_EQ(progress_value(999, 1000), 99);
    EXPECT_EQ(progress_value(0, 1000), 0);
    EXPECT_EQ(progress_value(2000, 1000), 100);
    EXPECT_EQ(progress_value(5, 0), -1);
    // Completed bytes are formatted here and the size text is appended as given: 1048576 becomes
    // "1.00 MB".
    EXPECT_EQ(schedule_size_text(1048576, "4.00 MB"), "1.00 MB/4.00 MB");
}

TEST(transfer_row_look, long_names_are_cut_to_what_fits) {
    const std::string hundred(100, 'a');
    // With the third argument fixed at 400, a second argument of 1200 leaves 26 characters plus an
    // ellipsis, while 336 keeps all 100.
    EXPECT_EQ(fit_name(hundred, 1200, 400), std::string(26, 'a') + "...");
    EXPECT_EQ(fit_name(hundred, 336, 400), hundred);
    // Cuts count UTF-16 units, never splitting a character.
    const std::string chinese = "文件文件文件文件文件";
    // Each of these characters is one UTF-16 unit, so ten become four plus the ellipsis.
    EXPECT_EQ(fit_name(chinese, 200, 200), "文件文件...");
    // When nothing fits, the result is empty rather than a bare ellipsis.
    EXPECT_EQ(fit_name("ab", 10000, 400), "");
}

TEST(transfer_row_look, failure_texts_carry_the_retry_number_and_code) {
    EXPECT_EQ(download_expired_retry_text(1), "<f 1><c #FF0000>任务已过期，正在第1次重试</c></f>");
    EXPECT_EQ(download_retry_text(5), "<f 1><c #FF0000>下载失败，正在第5次重试</c></f>");
    EXPECT_EQ(upload_retry_text(2), "<f 1><c #FF0000>上传失败，正在第2次重试</c></f>");
    EXPECT_EQ(download_error_text("3"), "<f 1><c #FF0000>下载失败（3）</c></f>");
    // The array holds five waits, matching the expected list; retries count from 1.
    uint32_t waits[5];
    for (uint32_t i = 1; i <= max_retries; ++i) waits[i - 1] = retry_wait_ms(i);
    // The wait grows linearly: retry i waits 5000 * i milliseconds.
    EXPECT_EQ(std::vector<uint32_t>(waits, waits + 5),
              (std::vector<uint32_t>{5000, 10000, 15000, 20000, 25000}));
}

TEST(transfer_row_look, counts_and_badge) {
    // A count of zero drops the parentheses entirely.
    EXPECT_EQ(download_option_text(0), "下 载");
    EXPECT_EQ(download_option_text(3), "下 载(3)");
    EXPECT_EQ(upload_option_text(0), "上 传");
    EXPECT_EQ(upload_option_text(12), "上 传(12)");
    EXPECT_EQ(offline_option_text(1), "云下载(1)");
    struct badge_case {
        int count;
        const char* text;
        const char* image;
        int width, pad_left;
    };
    // Badge widths step by digit count: one digit uses the x image at 15 wide with padding 4, two
    // digits the xx image at 20 wide with padding 3, and 100 or more shows "99+" on the xxx image
    // at 25 wide.
    const badge_case cases[] = {
        {1, "1", "RES\\Common\\red_dot_x.png", 15, 4},
        {9, "9", "RES\\Common\\red_dot_x.png", 15, 4},
        {10, "10", "RES\\Common\\red_dot_xx.png", 20, 3},
        {99, "99", "RES\\Common\\red_dot_xx.png", 20, 3},
        {100, "99+", "RES\\Common\\red_dot_xxx.png", 25, 3},
        {1000, "99+", "RES\\Common\\red_dot_xxx.png", 25, 3},
    };
    for (const badge_case& c : cases) {
        SCOPED_TRACE(c.count);
        const badge b = badge_for(c.count);
        EXPECT_EQ(b.text, c.text);
        EXPECT_EQ(b.image, c.image);
        EXPECT_EQ(b.width, c.width);
        // Height and top padding stay the same for every count.
        EXPECT_EQ(b.height, 14);
        EXPECT_EQ(b.pad_left, c.pad_left);
        EXPECT_EQ(b.pad_top, -1);
    }
}

}  // namespace
