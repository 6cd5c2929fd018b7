// The automation socket's commands for the desktop features.
#pragma once

#include <json/json.h>

#include <string>

namespace uikit {

// Runs cmd when it is one of the desktop commands; `known` tells whether it was.
bool run_desktop_command(const std::string& cmd, const Json::Value& request, Json::Value& reply,
                         std::string& error, bool& known);

}  // namespace uikit
