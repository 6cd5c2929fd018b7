// Window helpers that are not the UI kit's: the keep-awake thread and the
// drop-shadow bitmap of CWndShadow.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

// Keeps the machine from sleeping until stop is requested (run it on a
// std::jthread; dropping the thread ends the request).
void keep_awake_thread(std::stop_token stop);

struct shadow_parameters {
    int darkness = 40;  // alpha of the darkest part, 0-255
    int sharpness = 8;  // width of the blurred edge
    int size = 0;       // reach beyond the owner on each side, >= 0
    int x_offset = 5;
    int y_offset = 5;
    std::uint32_t color = 0;  // 0x00BBGGRR
};

// The shadow of an owner of owner_width x owner_height whose window region
// holds the points for which in_region is true (no function: an empty shape).
// 32-bit premultiplied ARGB pixels, rows bottom-up, (W + 2 size) x (H + 2 size).
std::vector<std::uint32_t> BuildShadowBitmap(int owner_width, int owner_height,
                                             const shadow_parameters& shadow,
                                             const std::function<bool(int x, int y)>& in_region);
