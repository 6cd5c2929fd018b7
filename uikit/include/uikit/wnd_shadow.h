// The soft drop shadow of a skinned window: a see-through, click-through window
// behind its owner that follows the owner's moves, sizes, showing and hiding.
// The picture comes from the program's shadow bitmap, handed over once with
// RegisterShadowClass; without a compositor nothing is registered and windows
// go without shadows. Use it on the owner's UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "uikit/image.h"
#include "uikit/types.h"

namespace uikit {

class window;
class overlay_window;
struct message;

struct shadow_style {
    int darkness = 40;  // alpha of the darkest part
    int sharpness = 8;  // width of the blurred edge
    int size = 0;       // reach beyond the owner on each side
    int x_offset = 5;
    int y_offset = 5;
    std::uint32_t color = 0;  // 0x00BBGGRR
};

// 32-bit premultiplied ARGB pixels, rows bottom-up, (W + 2 size) x (H + 2 size),
// for an owner of W x H whose shape holds the points where in_region is true.
using shadow_bitmap_builder =
    std::function<std::vector<std::uint32_t>(int owner_width, int owner_height, const shadow_style& style,
                                             const std::function<bool(int, int)>& in_region)>;

class CWndShadow {
public:
    enum : std::uint8_t { status_enabled = 1, status_shown = 2, status_owner_shown = 4 };

    CWndShadow();
    virtual ~CWndShadow();
    CWndShadow(const CWndShadow&) = delete;
    CWndShadow& operator=(const CWndShadow&) = delete;

    // Once per process: false when done before or when the host cannot show
    // see-through windows (then no shadow is ever made).
    static bool RegisterShadowClass(shadow_bitmap_builder builder);

    // Follows the owner from now on; nothing without a registered class.
    void Attach(window* owner);
    // Repaints against the owner; true.
    bool Refresh();
    // x below -20 is refused; otherwise x_offset = x and y_offset = 0.
    bool SetOffset(int x);
    void SetSize(int size);

    std::uint8_t status() const { return status_; }
    const shadow_style& style() const { return style_; }
    // The shadow window as it stands: top-left on the screen, picture, shown.
    point position() const;
    std::shared_ptr<image> picture() const;
    bool visible() const;
    // The shadow attached to a window, if any (automation reports it); UI thread.
    static const CWndShadow* of(const window* owner);

private:
    void on_owner_message(const message& m);
    void Repaint();
    void show_shadow(bool visible);
    point target_position() const;
    void detach();

    window* owner_ = nullptr;
    int observer_ = 0;
    std::unique_ptr<overlay_window> shadow_window_;
    std::uint8_t status_ = 0;
    shadow_style style_;
    size last_size_;
    bool update_pending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace uikit
