// The setup programs' windows read their layouts from the skin archive that
// the program carries as resource "ZIPRES" 103.
#pragma once

#include "uikit/skin_source.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* g_ZipResType = "ZIPRES";
inline constexpr unsigned kSkinResourceId = 103;
inline constexpr unsigned kProductResourceId = 104;

// The program's skin archive; nullptr when it carries none or it is damaged.
std::shared_ptr<uikit::skin_source> setup_skin();
// Replaces the archive (tests and renderings read skin folders).
void set_setup_skin(std::shared_ptr<uikit::skin_source> source);

// The product archive the installer extracts, "ZIPRES" 104, once its checksum
// matched; error: ENOENT without one, EBADMSG for damaged bytes.
std::optional<std::string_view> product_archive(int* error);
// Replaces the archive for tests; nothing goes back to the program's own.
void set_product_archive(std::optional<std::string> bytes);
