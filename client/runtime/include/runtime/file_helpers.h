// Local files and paths: sizes, existence, folder chains, listings, path
// pieces, opening through the desktop, the Downloads folder, the client's data
// folder with its layout, and the file-type icons of the skin.
//
// Local paths use "/" and are absolute. None of these functions throws: each
// returns its empty, zero or false result.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Sizes and existence.

// The size of a regular file that can be opened for reading; 0 otherwise.
uint64_t get_file_size(const std::string& path);
// True when a file or folder (or anything else) exists at path.
bool path_exists(const std::string& path);
// Creates and removes a probe file in folder; true when the creation succeeded.
bool probe_writable_folder(const std::string& folder);
// Creates every missing folder along path, from the top; errors are ignored.
// Folders that hold the user's data are created with 0700.
void create_directories(const std::string& path, mode_t mode = 0755);

// Folders.

// The user's Downloads folder: what xdg-user-dir reports, else
// $XDG_DOWNLOAD_DIR, else ~/Downloads; empty when no home is known.
std::string get_downloads_folder();

// The data folder: "Orlo" under $XDG_DATA_HOME (~/.local/share when unset)
// when it can be created and written, else "Data" beside the program, else
// empty (callers then store nothing), with the system's error of "Orlo" (of
// "Data" when there is no $XDG_DATA_HOME or home) in why. The first success is
// kept for the process; a failure is not, so the next call tries again.
std::string get_data_directory(int* why = nullptr);
// The same decision for the given application-data and program folders,
// without the cache.
std::string find_data_directory(const std::string& app_data_folder, const std::string& program_folder,
                                int* why = nullptr);
// "Orlo" under $XDG_DATA_HOME, named by its path without links, when it stands
// as a folder, written or not; empty otherwise. What the client stored there
// stays there when the folder can no longer be written.
std::string app_data_directory();

// Layout under the data folder.
inline constexpr const char* global_folder_name = "Global";
inline constexpr const char* global_storage_name = "global_storage";
inline constexpr const char* local_storage_name = "local_storage";
inline constexpr const char* tasks_info_name = "tasks_info";
// A signed-in user's folder is named by the user id in decimal.
std::string user_folder_name(int32_t user_id);
// <data>/<user id>, <data>/<user id>/Cache/Small (thumbnails) and
// <data>/<user id>/Cache/Big (previews); empty when there is no data folder.
// They are not created here.
std::string user_data_folder(int32_t user_id);
std::string thumbnail_cache_folder(int32_t user_id);
std::string preview_cache_folder(int32_t user_id);

// Path pieces ("/" is the separator).

// The part after the last "/"; empty when there is none or the path ends with "/".
std::string file_name_of_path(const std::string& path);
std::string leaf_name_of_path(const std::string& path);
// The folder that holds the file at path ("/" for one at the top) and the
// file's name; false when the path has no "/".
bool split_file_path(const std::string& path, std::string& folder, std::string& name);
// The last part (the whole text when there is no "/") up to its last ".";
// empty when that part has no ".".
std::string file_stem_of_path(const std::string& path);
// The last part's text after its last ".", case kept; empty when there is none.
std::string file_extension(const std::string& path);
// Exactly jpg, png, bmp, gif, jpeg, heic, heif (case-sensitive).
bool is_image_extension(const std::string& extension);
bool is_image_extension_safe(const std::string& extension);

// A name that comes from the service as one entry of folder: empty when the
// name is empty, ".", "..", or holds "/", "\" or NUL, so the result never
// leaves folder.
bool is_safe_path_name(const std::string& name);
std::string safe_join_path(const std::string& folder, const std::string& name);

// The local file of a download: folder, one "/" and name. Empty unless folder
// is a plain absolute path and name is one entry of it (not empty, ".", "..",
// and without "/" or NUL; a "\" is an ordinary byte of a Linux name), so a
// file deleted through it never lies outside folder.
std::string contained_file_path(const std::string& folder, const std::string& name);
// An absolute path without "." or ".." parts: it names what its folders hold
// and nothing beside them. Only such paths are deleted as a download's file.
bool is_plain_absolute_path(const std::string& path);

// Opens path, a file found in folder, from folder without following a link
// that leads out of it: links inside folder (relative ones leading to
// another entry of it) are followed; a link out, an absolute link or a ".."
// that leaves it fails the open, as does a path not below folder (EXDEV).
// folder itself and the folders above it may be links. Empty folder: a plain
// open of path. A descriptor as open() gives it, or -1 with errno.
int open_file_beneath(const std::string& folder, const std::string& path, int flags);
// The opener where the kernel lacks openat2: relative (below the folder open
// as dir) is opened part by part and no link is followed at all (with O_PATH
// a link itself is opened).
int open_beneath_by_parts(int dir, const std::string& relative, int flags);

// Listing.

// Lists folder into out: relative folder path (prefix, then "/" and each
// sub-folder's name) -> full paths of its files, an entry for every folder
// walked, also empty ones. Sub-folders are walked, hidden ones too; symbolic
// links are never followed into, and a link counts as a file only where
// open_file_beneath from folder opens a regular file: nothing from outside
// it is listed.
// Other links, sockets, pipes and devices are left out, and named in
// left_out (relative as the listing's folders are, "prefix/name"). False when
// a folder of the tree could not be listed; what could be listed is still in
// out.
bool list_files_recursive(const std::string& folder, const std::string& prefix,
                          std::map<std::string, std::vector<std::string>>& out,
                          std::vector<std::string>* left_out = nullptr);

// Desktop.

// Opens the file or folder with its associated program (xdg-open); nothing for the empty path.
void shell_open(const std::string& path);
// Opens a path or address (a web page in the default browser); false when the
// opener could not be started.
bool shell_execute_open(const std::string& target);
// Shows the item selected in the file manager (FileManager1 ShowItems over
// D-Bus), else opens its folder; nothing when path does not exist.
void show_in_explorer(const std::string& path);

// File-type icons of the skin, by extension (case ignored), or "folder" and
// "folder_lock". Small and middle give the kit's image markup, big the image path.
std::string file_icon_small(const std::string& extension);
std::string file_icon_middle(const std::string& extension);
std::string file_icon_big(const std::string& extension);
