// A scroll bar: a track and a thumb, owned by the control it scrolls. The owner
// places it, gives it the range and the page, and hears every position change.
#pragma once

#include <functional>

#include "uikit/control.h"

namespace uikit {

class scroll_bar : public control {
public:
    explicit scroll_bar(bool horizontal = false);
    std::string kind() const override { return "ScrollBar"; }
    bool horizontal() const { return horizontal_; }

    // The position runs from 0 to range (the content beyond the page).
    int range() const;
    void set_range(int range);
    int position() const;
    // Clamped to 0..range; the owner hears a change.
    void set_position(int position);
    // Pixels shown at once (the thumb's share of the track) and one wheel or line step.
    void set_page(int page);
    int line_size() const;
    void set_line_size(int px);
    // Thickness in pixels.
    int thickness() const;

    void on_scroll(std::function<void(int)> handler);

    void set_attribute(std::string_view name, std::string_view value) override;
    void do_event(input_event& e) override;
    void paint(painter& p) override;

private:
    rect thumb_rect() const;
    bool horizontal_;
    int range_ = 0, position_ = 0, page_ = 0, line_ = 30;
    color track_color_ = 0xFFF2F2F2, thumb_color_ = 0xFFC6C6C6, thumb_hot_color_ = 0xFFA6A6A6;
    bool hot_ = false, dragging_ = false;
    int drag_offset_ = 0;
    std::function<void(int)> on_scroll_;
};

}  // namespace uikit
