// Well-known folders of the user, and facts about the running program.
//
// A setup program run as root (through sudo or pkexec) works for the user who
// started it: the folders are then those of SUDO_UID / PKEXEC_UID.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class special_folder {
    app_data,   // $XDG_DATA_HOME, ~/.local/share
    config,     // $XDG_CONFIG_HOME, ~/.config
    desktop,    // xdg user dir DESKTOP, ~/Desktop
    downloads,  // xdg user dir DOWNLOAD, ~/Downloads
    programs,   // the menu: $XDG_DATA_HOME/applications
    temp,       // $TMPDIR, /tmp
    runtime,    // $XDG_RUNTIME_DIR, else the temporary folder
};

// Absolute path without a trailing "/"; empty when it cannot be determined.
std::string get_special_folder(special_folder which);

// The user a root process acts for: SUDO_UID or PKEXEC_UID when running as
// root, nothing otherwise.
std::optional<uid_t> invoking_user();

// One entry of a user-dirs.dirs text ("XDG_DESKTOP_DIR=\"$HOME/Desktop\""),
// with $HOME replaced; empty when the entry is missing or not absolute.
std::string user_dir_from_config(std::string_view config_text, std::string_view home, std::string_view name);

// /proc/self/exe and its folder; empty when unreadable.
std::string program_path();
std::string program_folder();
// The version every program of the product carries, "major.minor.build.revision".
std::string file_version();

}  // namespace platform
