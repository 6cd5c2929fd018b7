// The 60-second countdown on the "获取验证码" button of the sign-in windows.
#pragma once

#include "uikit/window.h"

#include <atomic>

// One second of it: the button reads "59s" down to "1s"; at 0 the timer stops
// and the button is enabled again as "获取验证码".
void sms_countdown_tick(uikit::window& window, unsigned timer_id, uikit::control& button,
                        std::atomic<int>& countdown);
