// Shortcuts as desktop entries: one on the user's desktop and a folder of
// entries in the applications menu ($XDG_DATA_HOME/applications). Under root
// they go to the invoking user's folders and belong to that user.
#pragma once

#include <string>

// "Orlo云盘": the shortcut's name and the menu folder's.
inline constexpr const char* kShortcutName = "Orlo云盘";
inline constexpr const char* kUninstallShortcutName = "卸载";

std::string DesktopShortcutPath();  // <desktop>/Orlo云盘.desktop
std::string MenuFolderPath();       // <applications>/Orlo云盘

// Writes a desktop entry named `name` that starts `target` in `working_folder`.
// False (errno set) when it could not be written.
bool WriteDesktopShortcut(const std::string& path, const std::string& name, const std::string& target,
                          const std::string& working_folder);
// Creates a folder (and its parents) that belongs to the desktop user.
bool MakeUserFolder(const std::string& folder);
