// Small real pictures for the seeded trees, the head icon and the advertisement.
#pragma once

#include <cstdint>
#include <string>

namespace local_service {

// A gradient over the given colour; empty on failure.
std::string make_png(int width, int height, uint32_t rgb);
std::string make_jpeg(int width, int height, uint32_t rgb);

}  // namespace local_service
