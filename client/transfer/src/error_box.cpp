/*
 * Keeps one replaceable error-box callback behind a mutex; showing an error calls it, or logs
 * caption and text when none is set.
 */
#include "transfer/error_box.h"

#include "runtime/log.h"

#include <mutex>

namespace {
std::mutex box_mutex;
error_box_function box;
}  // namespace

void set_transfer_error_box(error_box_function show) {
    std::lock_guard guard(box_mutex);
    box = std::move(show);
}

void show_transfer_error_box(const std::string& caption, const std::string& text) {
    error_box_function show;
    {
        std::lock_guard guard(box_mutex);
        // Copied so the callback runs unlocked; it may itself call set_transfer_error_box without
        // deadlock.
        show = box;
    }
    if (show)
        show(caption, text);
    else
        log_error(caption + ": " + text);
}
