/*
 * Moves the resend countdown one tick: it shows the seconds left on the button, and at zero stops
 * the timer and re-enables the button.
 */
#include "login/sms_countdown.h"

#include <string>

void sms_countdown_tick(uikit::window& window, unsigned timer_id, uikit::control& button,
                        std::atomic<int>& countdown) {
    const int left = --countdown;
    if (left <= 0) {
        countdown = 0;
        window.kill_timer(timer_id);
        button.set_enabled(true);
        button.set_text("获取验证码");
    } else {
        button.set_text(std::to_string(left) + "s");
    }
}
