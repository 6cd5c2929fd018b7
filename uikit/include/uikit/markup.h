// The rich-text markup of the kit's labels: "<f 1><c #FF0000>text</c></f>".
// Tags may use "<>" or "{}": b, i, u, s, f <id>, c <colour>, a [target], n (line
// break), p (paragraph). Unknown tags are dropped; a "\n" breaks the line too.
// "<<" and "{{" stand for "<" and "{".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "uikit/types.h"

namespace uikit {

struct text_run {
    std::string text;
    int font = -1;     // -1: the control's font
    color colour = 0;  // 0: the control's text colour
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int link = -1;  // index into rich_text::links
    bool operator==(const text_run&) const = default;
};

struct rich_text {
    std::vector<text_run> runs;
    std::vector<std::string> links;  // targets of the <a> tags, in order
    std::string plain() const;
};

rich_text parse_markup(std::string_view markup);

}  // namespace uikit
