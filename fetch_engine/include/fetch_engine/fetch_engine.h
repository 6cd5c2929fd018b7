// The download engine library, libfetch_engine.so.
//
// The client loads it with dlopen and calls `start` once with an aria2 command
// line. The engine then runs libaria2 on a thread of its own and serves
// JSON-RPC on 127.0.0.1 until the process ends.
#pragma once

#include <string>
#include <utility>
#include <vector>

extern "C" {
// 0 when the engine runs; -1 when the command line is unusable, the engine
// could not start, or an engine already runs in this process.
int start(const char* cmdline);

// Called on the engine's thread with the engine's gid (16 hex digits) of each
// download the engine finished whole, after its control file is gone. Keep it
// short: the engine waits for it.
typedef void (*download_complete_fn)(const char* gid, void* context);
// Sets the hook (null: none); returns once no call of an earlier hook runs.
void set_download_complete_hook(download_complete_fn fn, void* context);

// Called on the engine's thread with the engine's gid of each download that
// stopped running (paused, removed, failed or finished) once the engine has
// closed its file and written (or removed) its control file: the engine
// writes nothing of that download afterwards. A download removed or paused
// before it ran never had its file open and is not told. Keep it short: the
// engine waits for it.
typedef void (*download_released_fn)(const char* gid, void* context);
// Sets the hook (null: none); returns once no call of an earlier hook runs.
void set_download_released_hook(download_released_fn fn, void* context);

// Called on the engine's thread around each open of a file by the engine,
// before it reads or writes through it. First with fd -1: non-zero when the
// path names a file the caller handed the engine to write. The engine then
// opens that file as it stands (it neither makes nor truncates it at the open;
// a truncation it asked for follows the admission) and calls again with the
// descriptor it got: 0 admits it, an errno value refuses it (the descriptor
// is closed and the open fails with that error). Keep it short: the engine
// waits for it.
typedef int (*file_open_fn)(const char* path, int fd, void* context);
// Sets the hook (null: none); returns once no call of an earlier hook runs.
// -1 where the engine's opens cannot be watched: no hook is set then.
int set_file_open_hook(file_open_fn fn, void* context);

// Called on the engine's thread before the engine deletes a file by its name
// (a finished download's control file, which goes once its file is closed
// and whole), while the file still stands: 0 lets it go, an errno value
// keeps it (the deletion fails with that error). Keep it short: the engine
// waits for it.
typedef int (*file_unlink_fn)(const char* path, void* context);
// Sets the hook (null: none); returns once no call of an earlier hook runs.
// -1 where the engine's deletions cannot be watched: no hook is set then.
int set_file_unlink_hook(file_unlink_fn fn, void* context);
}

using engine_option = std::pair<std::string, std::string>;

// Splits an aria2 command line into options: blanks separate words, double
// quotes group a word and are removed, and inside them \" and \\ stand for
// " and \; each word must read "--name=value". "-D" (run as a daemon) is
// accepted and left out: the engine runs in the caller's process. False for
// any other word.
bool parse_engine_command_line(const std::string& cmdline, std::vector<engine_option>& out);

// value in double quotes, escaped so that parse_engine_command_line gives it back exactly.
std::string quote_engine_value(const std::string& value);

// The name of the first option the engine never takes, whatever the caller
// asks: hooks that run programs, a JSON-RPC interface wider than loopback and
// this process, certificate checks off, and the proxies it keeps for itself.
// Empty when every option is acceptable.
std::string refused_engine_option(const std::vector<engine_option>& options);
