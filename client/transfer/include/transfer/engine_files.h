// The local files of the downloads the engine may still write, each from the
// moment its download is handed to the engine until the engine has let go of
// it (stopped the download and closed the file). The engine controller keeps
// them, by its own key for each download; any thread may ask.
#pragma once

#include "runtime/held_files.h"

held_files& engine_files();
