// The second-level password windows as the dialogs open them: each runs its
// window modally over the owner with the parameter and gives the modal result.
// They belong to the sign-in windows, which build on these dialogs, so the
// main window hands them in.
#pragma once

#include "uikit/window.h"

#include <json/json.h>

#include <functional>

struct l2_password_windows {
    std::function<int(uikit::window* owner, const Json::Value& param)> set;
    std::function<int(uikit::window* owner)> change;
    std::function<int(uikit::window* owner, const Json::Value& param)> check;
};
