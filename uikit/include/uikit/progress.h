// Progress bar: a value between a minimum and a maximum, drawn as a fore image
// or colour over the background.
#pragma once

#include "uikit/label.h"

namespace uikit {

class progress : public label {
public:
    std::string kind() const override { return "Progress"; }
    void set_attribute(std::string_view name, std::string_view value) override;
    void paint(painter& p) override;

    int min_value() const;
    int max_value() const;
    void set_range(int min, int max);
    int value() const;
    void set_value(int value);  // kept inside the range

private:
    std::string fore_image_;
    color fore_color_ = 0;
    int min_ = 0, max_ = 100, value_ = 0;
    bool horizontal_ = true;
};

}  // namespace uikit
