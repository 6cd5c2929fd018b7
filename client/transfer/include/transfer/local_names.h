// Names that come from the service become local file and folder names only
// through these checks, so that a download always stays inside its folder.
#pragma once

#include <string>

// False for an empty name, ".", "..", and a name holding "/" or NUL: the names
// that cannot be one file in a folder. A "\" is kept as it stands.
bool is_safe_local_name(const std::string& name);
// folder + "/" + name (one separator, whatever folder ends with).
std::string join_local_path(const std::string& folder, const std::string& name);
// The n-th variant of a name for the free-name rule: the stem, "(n)", then the
// dot and extension ("report.final.pdf" -> "report.final(1).pdf"); a name
// without an extension (none, or only a leading dot) gets "(n)" at its end.
std::string numbered_name(const std::string& name, unsigned n);
// Whether anything (file, folder, link) stands at the path.
bool local_path_exists(const std::string& path);
