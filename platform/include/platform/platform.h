// Linux stand-ins of the Windows facilities the programs lean on. Nothing here
// knows the client or the setup programs; names, folders and texts of the
// product are passed in by the callers.
//
//   registry.h         key/value store per hive (HKLM, HKCU) in files
//   autostart.h        start with the session: XDG autostart entry
//   folders.h          XDG folders (of the invoking user under sudo/pkexec), program path, file version
//   process.h          find by executable name, end with a bounded wait, spawn, run elevated, open
//   single_instance.h  per-user instance lock and activation requests
//   power.h            shutdown, hibernate, keep awake (logind), recording fake
//   ports.h            local ports in use (/proc/net)
//   crash.h            fatal-signal dumps and the reporter start
//   mem_zip.h          zip archives held in memory, read with every size checked
#pragma once

#include "platform/autostart.h"
#include "platform/crash.h"
#include "platform/folders.h"
#include "platform/mem_zip.h"
#include "platform/ports.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/single_instance.h"
