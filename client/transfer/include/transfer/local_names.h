// Names that come from the service become local file and folder names only
// through these checks, so that a download always stays inside its folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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
// Whether the file system holding folder (or, while it does not exist, its
// nearest existing parent) can hold the name there: the name's bytes plus
// `reserve` (a suffix written beside it, as the engine's control file) within
// the file system's name limit, and the joined path within PATH_MAX.
bool local_name_fits(const std::string& folder, const std::string& name, std::size_t reserve = 0);
// The bytes the engine adds to a download's file name for its control data,
// written as "<file>.aria2__temp" and renamed to "<file>.aria2": a name
// without that room could not be paused and continued.
inline constexpr std::size_t engine_side_file_room = sizeof(".aria2__temp") - 1;
// The row's text of a folder tree deeper than the service's 20 levels, going
// either way.
inline constexpr const char* folder_depth_text = "<f 1><c #FF0000>文件夹层级不能超过20</c></f>";
// Makes the folder and its missing parents below root (the download folder,
// which holds it) from root's descriptor, never through a link, adding each
// folder it made to `made` (outermost first); a folder it could not make, or
// a link in place of one, is left to the start of the downloads below it,
// which refuses it.
void make_local_folders(const std::string& root, const std::string& path, std::vector<std::string>& made);
// Removes the folders of `made` that are empty, innermost first; anything
// else in them keeps them.
void remove_made_folders(const std::vector<std::string>& made);
