// The install record both setup programs and the client share: key
// "SOFTWARE\<product>" with "imagepath" (install folder, "/", client
// ":" uninstaller) and "channel".
#pragma once

#include "platform/registry.h"

inline constexpr const char* kInstallRecordKey = "SOFTWARE\\Veltra_Cloud";

// The machine's store when installing as root for every user, the user's own
// for a per-user install.
platform::registry_hive install_record_hive();
