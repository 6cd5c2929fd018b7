#include "runtime/window_helpers.h"

#include "platform/power.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct bitmap {
    int w, h;
    std::vector<std::uint32_t> bits;
    // Rows counted from the top; the bitmap holds them bottom-up.
    std::uint32_t at(int x, int row) const { return bits.at(static_cast<std::size_t>(h - 1 - row) * w + x); }
};

bitmap shadow_of_rectangle(int W, int H, shadow_parameters p) {
    auto bits = BuildShadowBitmap(W, H, p, [](int, int) { return true; });
    return {W + 2 * p.size, H + 2 * p.size, std::move(bits)};
}

std::uint32_t alpha(std::uint32_t a) {
    return a << 24;
}

}  // namespace

TEST(ShadowBitmap, ClientValuesGiveAnEightPixelHalo) {
    shadow_parameters p{.darkness = 40, .sharpness = 8, .size = 8, .x_offset = 0, .y_offset = 0, .color = 0};
    bitmap b = shadow_of_rectangle(40, 30, p);
    ASSERT_EQ(b.bits.size(), 56u * 46u);
    // Along the middle row: (1 - d / 9) x 40 truncated, d the distance to the owner's edge pixel.
    const std::pair<int, std::uint32_t> left[] = {{7, 35}, {6, 31}, {4, 22}, {1, 8}, {0, 4}};
    for (auto [x, a] : left) {
        EXPECT_EQ(b.at(x, 23), alpha(a)) << x;
        EXPECT_EQ(b.at(55 - x, 23), alpha(a)) << x;  // right side
        EXPECT_EQ(b.at(20, x), alpha(a)) << x;       // top
        EXPECT_EQ(b.at(20, 45 - x), alpha(a)) << x;  // bottom
    }
    // Under the owner nothing; the far corner is beyond the kernel.
    for (int row = 8; row < 38; ++row)
        for (int x = 8; x < 48; ++x) ASSERT_EQ(b.at(x, row), 0u) << x << "," << row;
    EXPECT_EQ(b.at(0, 0), 0u);
    EXPECT_EQ(b.at(1, 1), 0u);
    EXPECT_EQ(b.at(3, 3), alpha(8));  // d = sqrt(50)

    EXPECT_EQ(BuildShadowBitmap(1000, 692, p, [](int, int) { return true; }).size(), 1016u * 708u);
}

TEST(ShadowBitmap, OffsetMovesTheCutOutAndRowsRunBottomUp) {
    shadow_parameters p{.darkness = 40, .sharpness = 8, .size = 8, .x_offset = 0, .y_offset = 5, .color = 0};
    bitmap b = shadow_of_rectangle(40, 30, p);
    EXPECT_EQ(b.at(20, 35), alpha(40));  // solid below the owner's bottom
    EXPECT_EQ(b.bits[static_cast<std::size_t>(46 - 1 - 35) * 56 + 20], alpha(40));
    EXPECT_EQ(b.at(20, 5), 0u);         // the owner covers it
    EXPECT_EQ(b.at(20, 2), alpha(13));  // halo above, d = 6
    EXPECT_EQ(b.at(20, 32), 0u);
}

TEST(ShadowBitmap, SizeAboveSharpnessGivesASolidCore) {
    shadow_parameters p{.darkness = 40, .sharpness = 4, .size = 8, .x_offset = 0, .y_offset = 0, .color = 0};
    bitmap b = shadow_of_rectangle(40, 30, p);
    // At d = 8 the factor is 1 - 0.8, a hair below 0.2 in double: 7, not 8.
    const std::pair<int, std::uint32_t> cases[] = {{7, 40}, {4, 40}, {3, 32}, {0, 7}};
    for (auto [x, a] : cases) EXPECT_EQ(b.at(x, 23), alpha(a)) << x;
}

TEST(ShadowBitmap, SharpnessAboveSizeErodesTheShape) {
    shadow_parameters p{.darkness = 40, .sharpness = 4, .size = 2, .x_offset = 0, .y_offset = 0, .color = 0};
    bitmap b = shadow_of_rectangle(40, 30, p);
    ASSERT_EQ(b.bits.size(), 44u * 34u);
    EXPECT_EQ(b.at(0, 16), alpha(7));  // (1 - 4 / 5) x 40 truncated in double
    EXPECT_EQ(b.at(1, 16), alpha(16));
    EXPECT_EQ(b.at(2, 16), 0u);
    EXPECT_EQ(b.at(20, 0), alpha(7));
    EXPECT_EQ(b.at(20, 1), alpha(16));
}

TEST(ShadowBitmap, ColourIsPremultiplied) {
    shadow_parameters p{
        .darkness = 40, .sharpness = 8, .size = 8, .x_offset = 0, .y_offset = 0, .color = 0x00FF8040};
    bitmap b = shadow_of_rectangle(40, 30, p);
    // alpha 35; red 0x40, green 0x80, blue 0xFF scaled by 35 / 255
    EXPECT_EQ(b.at(7, 23), (35u << 24) | (8u << 16) | (17u << 8) | 35u);
}

TEST(ShadowBitmap, NoRegionGivesATransparentShadowAndRoundCornersFollowTheShape) {
    shadow_parameters p{.darkness = 40, .sharpness = 8, .size = 8, .x_offset = 0, .y_offset = 0, .color = 0};
    auto none = BuildShadowBitmap(40, 30, p, nullptr);
    ASSERT_EQ(none.size(), 56u * 46u);
    for (auto v : none) ASSERT_EQ(v, 0u);

    // Cut the owner's top-left corner off: the shadow there starts further in.
    auto cut = [](int x, int y) { return x + y >= 6; };
    bitmap round{56, 46, BuildShadowBitmap(40, 30, p, cut)};
    bitmap square = shadow_of_rectangle(40, 30, p);
    EXPECT_LT(round.at(7, 8), square.at(7, 8));
    EXPECT_EQ(round.at(7, 23), square.at(7, 23));
}

TEST(KeepAwake, HoldsAnInhibitorUntilStopped) {
    auto owned = std::make_unique<platform::recording_power_backend>();
    auto* fake = owned.get();
    platform::set_power_backend(std::move(owned));
    {
        std::jthread awake(keep_awake_thread);
        EXPECT_TRUE(test_support::eventually([&] { return fake->active_inhibitors() != 0; }));
        EXPECT_EQ(fake->active_inhibitors(), 1);
    }
    EXPECT_EQ(fake->active_inhibitors(), 0);
    EXPECT_EQ(fake->calls(), std::vector<std::string>{"keep_awake"});
    platform::set_power_backend(nullptr);
}
