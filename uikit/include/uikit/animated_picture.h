// A picture control that shows a still or animated picture file (GIF frames on
// a timer), drawn at an offset and size inside the control and turned by
// quarter turns. Skin element "GifAnim" with the attribute file='...' (a name in
// the skin source, or an absolute path).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uikit/control.h"
#include "uikit/image.h"

namespace uikit {

class animated_picture : public control {
public:
    std::string kind() const override { return "GifAnim"; }
    void set_attribute(std::string_view name, std::string_view value) override;
    void paint(painter& p) override;
    void do_event(input_event& e) override;
    void attach(window* w, container* parent) override;

    // Shows the file from its first frame, unturned; false when it is no picture
    // (the control then shows nothing).
    bool set_file(const std::string& path);
    std::string file() const;
    // Where the picture is drawn, relative to the control's top-left: offset
    // and drawn size. An empty size draws it over the whole control.
    void set_placement(int x, int y, int width, int height);
    rect placement() const;  // left, top, width, height as given
    // Adds quarter turns clockwise (an anticlockwise turn is 3); counted modulo 4.
    void rotate(int quarter_turns);
    int rotation() const;
    size picture_size() const;  // of the file, unturned
    // A still picture larger than this is decoded at the size that fits into
    // it (a JPEG decoder scales for free); drawn larger later, it is decoded
    // again at the size drawn, never beyond its own. Empty: decoded whole.
    // Takes effect from the next set_file.
    void set_decode_limit(size limit);
    int frame_count() const;
    int frame() const;

private:
    struct frame_data {
        std::shared_ptr<image> picture;
        int delay_ms = 0;
    };
    void start_timer_locked();
    // A still picture decoded at least at (w, h) (at most its own size); false when it does not decode.
    bool decode_still_locked(int w, int h);
    std::vector<frame_data> frames_;
    // A still picture's file and size: it is decoded again when drawn larger.
    std::shared_ptr<const std::string> still_bytes_;
    size natural_;
    size decode_limit_;
    // The picture as last drawn (size and turns): a repaint draws it unscaled.
    std::shared_ptr<image> drawn_;
    int drawn_turns_ = 0;
    std::string file_;
    std::size_t current_ = 0;
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    int turns_ = 0;
};

}  // namespace uikit
