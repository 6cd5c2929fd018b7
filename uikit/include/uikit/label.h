// Text controls: Label (one line, plain or markup), Text (lines with links) and
// RichText (Text that reads its text as markup by default).
#pragma once

#include <utility>
#include <vector>

#include "uikit/control.h"

namespace uikit {

class label : public control {
public:
    std::string kind() const override { return "Label"; }
    void set_attribute(std::string_view name, std::string_view value) override;
    void paint(painter& p) override;
    size estimate_size(size available) const override;

protected:
    bool auto_width_ = false;
};

class text_label : public label {
public:
    text_label();
    std::string kind() const override { return "Text"; }
    // Targets of the markup's links, in order.
    std::vector<std::string> links() const;
    void do_event(input_event& e) override;
    void paint(painter& p) override;
    void set_attribute(std::string_view name, std::string_view value) override;

protected:
    color link_color_ = 0xFF0000FF;
    color hot_link_color_ = 0xFFD3215F;
    int hot_link_ = -1;
    // Where the links were drawn last, for hit tests.
    std::vector<std::pair<int, rect>> link_boxes_;
};

class rich_text_label : public text_label {
public:
    rich_text_label();
    std::string kind() const override { return "RichText"; }
};

}  // namespace uikit
