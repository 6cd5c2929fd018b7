/*
 * Holds a thread body that keeps the system from sleeping until stopped, and BuildShadowBitmap,
 * which renders a drop shadow around a window shape. The shadow is built in order: the owner's
 * shape as one span per row, those spans moved into bitmap coordinates as anchors, erosion, radial
 * kernel stamps on the eroded edges, then a solid fill with a cut-out where the offset owner
 * covers it. The result is W+2S by H+2S premultiplied pixels stored bottom-up, or empty on bad
 * sizes or an exception.
 */
#include "runtime/window_helpers.h"

#include "platform/crash_stack.h"
#include "platform/power.h"
#include "runtime/log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

// The inhibitor lives until the function returns, so sleep stays blocked while the loop runs;
// failing to get one is only logged. The predicate is always false, so each wait ends by its
// one-second timeout or by a stop request, which ends the loop.
void keep_awake_thread(std::stop_token stop) {
    platform::crash_signal_stack crash_stack;
    try {
        std::string error;
        auto inhibitor = platform::power().keep_awake("disable_sleep", error);
        if (!inhibitor) log_warning("keep_awake_thread: " + error);
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop.stop_requested())
            wake.wait_for(lock, stop, std::chrono::milliseconds(1000), [] { return false; });
    } catch (...) {
    }
}

namespace {

struct span {
    int start;
    int end;  // one past the last pixel
    bool empty() const { return start >= end; }
};

// Reads red from the low byte and blue from bits 16 to 23, and packs alpha, red, green, blue from
// high to low. Each channel is scaled by alpha/255: red 255 at alpha 128 gives 0x80800000.
std::uint32_t premultiplied(std::uint32_t color, int alpha) {
    auto a = static_cast<std::uint32_t>(alpha);
    std::uint32_t r = (color & 0xFF) * a / 255;
    std::uint32_t g = ((color >> 8) & 0xFF) * a / 255;
    std::uint32_t b = ((color >> 16) & 0xFF) * a / 255;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

}  // namespace

std::vector<std::uint32_t> BuildShadowBitmap(int W, int H, const shadow_parameters& shadow,
                                             const std::function<bool(int, int)>& in_region) {
    try {
        const int S = shadow.size, P = shadow.sharpness, D = shadow.darkness;
        const int X = shadow.x_offset, Y = shadow.y_offset;
        if (W <= 0 || H <= 0 || S < 0 || P < 0) return {};
        // The bitmap gains S pixels on every side; for example, W=100, H=50, S=10 gives 120 by 70.
        const int w = W + 2 * S, h = H + 2 * S;
        std::vector<std::uint32_t> bits(static_cast<std::size_t>(w) * h, 0);
        // Rows are counted from the top; the bitmap stores them bottom-up.
        auto pixel = [&](int x, int row) -> std::uint32_t& {
            return bits[static_cast<std::size_t>(h - 1 - row) * w + x];
        };
        const std::uint32_t full = premultiplied(shadow.color, D);

        // 1. The owner's shape, one span a row.
        std::vector<span> owner(H, span{W, 0});
        if (in_region) {
            for (int r = 0; r < H; ++r) {
                int start = 0;
                while (start < W && !in_region(start, r)) ++start;
                if (start == W) continue;
                int end = -1;
                // Scanning from the right stops S pixels after start; a row whose last covered
                // pixel lies within that range is handled below.
                for (int x = W - 1; x >= start + S; --x) {
                    if (in_region(x, r)) {
                        end = x + 1;
                        break;
                    }
                }
                // A row narrower than the shadow size: its true end.
                if (end < 0)
                    for (int x = std::min(W - 1, start + S - 1); x >= start && end < 0; --x)
                        if (in_region(x, r)) end = x + 1;
                owner[r] = span{start, end};
            }
        }

        // 2. Anchor rows: pair i + 1 belongs to shadow row i; the outer pairs stay empty.
        const int N = std::max(H, h);
        // Slots 0 and N+1 stay empty so the erosion can read j-1 and j+1 without a bounds check.
        std::vector<span> anchors(N + 2, span{W, 0});
        for (int r = 0; r < H; ++r)
            if (!owner[r].empty()) anchors[S + r + 1] = span{owner[r].start + S, owner[r].end + S};

        // 3. Erosion.
        for (int pass = 0; pass < P - S; ++pass) {
            std::vector<span> next = anchors;
            for (int j = 1; j <= N; ++j) {
                next[j].start = std::max({anchors[j - 1].start, anchors[j].start, anchors[j + 1].start}) + 1;
                next[j].end = std::min({anchors[j - 1].end, anchors[j].end, anchors[j + 1].end}) - 1;
            }
            anchors.swap(next);
        }

        // 4. Kernel.
        const int K = std::max(S, P);
        // R is the radius of the solid core, and the edge fades over P+1 steps beyond it. With
        // S=10 and P=4, K=10 and R=6, so at distance 8 alpha is 0.6 of the darkness.
        const int R = S > P ? S - P : 0;
        const int side = 2 * K + 1;
        std::vector<std::uint32_t> kernel(static_cast<std::size_t>(side) * side, 0);
        for (int dy = -K; dy <= K; ++dy) {
            for (int dx = -K; dx <= K; ++dx) {
                double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
                std::uint32_t value = 0;
                if (d < R) {
                    value = full;
                } else if (d <= K) {
                    int f = static_cast<int>((1.0 - (d - R) / (P + 1)) * D);
                    value = premultiplied(shadow.color, std::clamp(f, 0, 255));
                }
                kernel[static_cast<std::size_t>(dy + K) * side + dx + K] = value;
            }
        }
        auto stamp = [&](int cx, int cy) {
            for (int dy = -K; dy <= K; ++dy) {
                int y = cy + dy;
                if (y < 0 || y >= h) continue;
                for (int dx = -K; dx <= K; ++dx) {
                    int x = cx + dx;
                    if (x < 0 || x >= w) continue;
                    std::uint32_t v = kernel[static_cast<std::size_t>(dy + K) * side + dx + K];
                    std::uint32_t& p = pixel(x, y);
                    // Keeps the larger value so overlapping stamps never build up. Alpha is in the
                    // top byte, so the comparison follows alpha first.
                    if (v > p) p = v;
                }
            }
        };

        // 5. Blurred border: the kernel on every edge pixel of the eroded shape.
        for (int i = K; i <= h - K - 1; ++i) {
            const span& row = anchors[i + 1];
            if (row.empty()) continue;
            const span& above = anchors[i];
            const span& below = anchors[i + 2];
            int x = row.start;
            // Stamps only the row's ends that stick out past the rows above and below, or one
            // pixel in from where they start and end, so the inner run is left to the solid fill.
            int left_end = std::min(std::max(above.start, below.start) + 1, row.end);
            for (; x < left_end; ++x) stamp(x, i);
            for (x = std::max(x, std::min(above.end, below.end) - 1); x < row.end; ++x) stamp(x, i);
        }

        // 6. Solid inside, transparent where the owner covers the shadow.
        auto fill = [&](int row, int from, int to, std::uint32_t value) {
            for (int x = std::max(from, 0); x < std::min(to, w); ++x) pixel(x, row) = value;
        };
        // The fill range reaches rows the y offset moves the owner into, but never starts below
        // row 0 or ends past h.
        const int first = std::min(K, std::max(S - Y, 0));
        const int last = std::max(h - K, std::min(H + S - Y, h));
        for (int i = first; i < last; ++i) {
            const span& a = anchors[i + 1];
            // r is the owner row that falls on shadow row i once the shadow is shifted by (X, Y);
            // rows outside the owner are filled solid.
            const int r = i - S + Y;
            if (r < 0 || r >= H) {
                fill(i, a.start, a.end, full);
                continue;
            }
            const span& o = owner[r];
            fill(i, a.start, std::min(o.start + S - X, a.end), full);
            // Pixels the shifted owner covers are set to 0, so the shadow is transparent under the
            // window itself.
            fill(i, std::max(o.start + S - X, 0), std::min(o.end + S - X, w), 0);
            fill(i, std::max(o.end + S - X, a.start), a.end, full);
        }
        return bits;
    } catch (...) {
        return {};
    }
}
