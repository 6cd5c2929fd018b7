// The X server's own input and window list, for tests of real windows: presses,
// moves and keys through XTest (delivered by the server as a user's would be,
// not through the kit's automation), top-level windows found by title, and
// their stacking order. A window manager of the test's own (openbox) keeps
// windows above others as the desktop does; a bare Xvfb does not.
#pragma once

#include "temp_folder.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class x_display {
public:
    // Opens the display (":N"); ok() is false when it cannot be opened.
    explicit x_display(const std::string& name);
    ~x_display();
    x_display(const x_display&) = delete;
    x_display& operator=(const x_display&) = delete;

    bool ok() const { return display_ != nullptr; }

    struct geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };

    // The top-level windows that show, from the bottom to the top: the window
    // manager's stacking list when one runs, else the root's mapped children.
    std::vector<unsigned long> shown_windows();
    std::string title(unsigned long window);
    // Whether the window manager keeps the window above others.
    bool kept_above(unsigned long window);
    // Where the window lies on the screen; nothing once it is gone.
    std::optional<geometry> geometry_of(unsigned long window);
    // The topmost shown window with that title (and that size, when given); 0 when none.
    unsigned long find(const std::string& title, int width = 0, int height = 0);
    // Keys go to the window from now on.
    void focus(unsigned long window);
    // What the screen shows in the area, row by row as 0xFFRRGGBB words, all
    // the windows that lie there drawn as stacked; empty when it cannot be read.
    std::vector<std::uint32_t> screen_pixels(const geometry& area);

    void move(int x, int y);
    void press(int button = 1);
    void release(int button = 1);
    // A move there, a press and a release.
    void click(int x, int y, int button = 1);
    // A key by its keysym name ("space", "Return", "Tab", "Escape", "a"), pressed and released.
    void key(const std::string& keysym);
    // Returns once the server has taken every request sent so far.
    void sync();

    // Whether a window manager that follows the desktop's conventions (EWMH) runs.
    bool managed();

private:
    void* display_ = nullptr;
};

// Openbox on the display for as long as the object lives; running() once it
// manages the screen.
class window_manager {
public:
    explicit window_manager(const std::string& display);
    ~window_manager();
    window_manager(const window_manager&) = delete;
    window_manager& operator=(const window_manager&) = delete;

    bool running() const { return running_; }

private:
    temp_folder home_;
    pid_t pid_ = -1;
    bool running_ = false;
};

}  // namespace test_support
