// Everything the two setup programs share.
//
//   debug_log.h        DbgPrintA/W, LogLineA/W, HexDumpToDebugger, GetSystemErrorText
//   file_helpers.h     parent path, forced deletion, the product marker and the folder guard, times, offsets
//   process_helpers.h  ending programs of the install folder, starting as the desktop user, detached starts
//   text_helpers.h     code-page conversions, splitting, trimming, URL coding
//   zip_utils.h        extraction (refusing entries outside the target), compression, resources
//   payload.h          the payload appended to a program, with checksums
//   install_record.h  the record's key and store
//   shortcuts.h        desktop entries on the desktop and in the applications menu
//   setup_skin.h       the skin archive the programs carry
//   msg_wnd.h          CMsgWnd and ShowMsgWnd
//   setup_window.h     the base of the installer's and the uninstaller's windows
//   compat.h           SuppressCompatAssistant
#pragma once

#include "setup/compat.h"
#include "setup/debug_log.h"
#include "setup/file_helpers.h"
#include "setup/install_record.h"
#include "setup/msg_wnd.h"
#include "setup/payload.h"
#include "setup/process_helpers.h"
#include "setup/setup_skin.h"
#include "setup/setup_window.h"
#include "setup/shortcuts.h"
#include "setup/text_helpers.h"
#include "setup/zip_utils.h"
