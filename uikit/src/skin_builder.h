// Reads skin XML into a control tree.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "uikit/control.h"
#include "uikit/font.h"
#include "uikit/skin_source.h"
#include "uikit/window.h"

namespace uikit {

struct skin_context {
    font_table* fonts = nullptr;
    // Per control kind, the attribute list of its <Default>.
    std::map<std::string, std::string, std::less<>>* defaults = nullptr;
    std::function<std::unique_ptr<control>(std::string_view)> custom;
};

struct built_skin {
    window_skin info;
    bool has_window = false;
    std::unique_ptr<control> root;
};

// nullopt when the file is missing or no XML; a skin without a control gives an empty root.
std::optional<built_skin> build_skin(const skin_source& source, std::string_view file, skin_context& ctx);

}  // namespace uikit
