// Shortcuts as desktop entries: one on the user's desktop and a folder of
// entries in the applications menu ($XDG_DATA_HOME/applications). Under root
// they go to the invoking user's folders and belong to that user.
#pragma once

#include <string>

// "Orlo云盘": the shortcut's name and the menu folder's.
inline constexpr const char* kShortcutName = "Orlo云盘";
inline constexpr const char* kUninstallShortcutName = "卸载";
// What the menu shows for the two entries.
inline constexpr const char* kClientComment = "Orlo云盘PC客户端";
inline constexpr const char* kUninstallEntryName = "卸载Orlo云盘";
inline constexpr const char* kUninstallComment = "从本机移除Orlo云盘PC客户端";
inline constexpr const char* kEntryCategories = "Network;FileTransfer;";
// The icon inside the install folder.
inline constexpr const char* kEntryIcon = "Skins/RES/Common/app_icon.png";

std::string DesktopShortcutPath();  // <desktop>/Orlo云盘.desktop
std::string MenuFolderPath();       // <applications>/Orlo云盘

struct desktop_entry_look {
    std::string icon;  // an absolute path
    std::string comment;
    std::string categories;  // ";"-separated and ended
};
// Writes a desktop entry named `name` that starts `target` in `working_folder`.
// False (errno set) when it could not be written.
bool WriteDesktopShortcut(const std::string& path, const std::string& name, const std::string& target,
                          const std::string& working_folder, const desktop_entry_look& look = {});
// Creates a folder (and its parents) that belongs to the desktop user.
bool MakeUserFolder(const std::string& folder);
