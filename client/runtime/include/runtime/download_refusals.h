// The texts a download row shows when its start is refused, for what lies on
// the local disk or because no engine runs. The row has one line for them in
// its schedule column (its tooltip holds the text too), and keeps its own
// folder when it is retried: advice to choose another folder in the settings
// would not help that row.
#pragma once

#include <string_view>

// The file, a folder on its way or the engine's control file is a link or no
// regular file.
inline constexpr const char* download_link_text = "<f 1><c #FF0000>路径含链接或非普通文件</c></f>";
// A file the download never wrote stands under its name.
inline constexpr const char* download_foreign_file_text =
    "<f 1><c #FF0000>下载失败，本地已有同名文件</c></f>";
// Another user can change the download's folder or one above it: the user
// makes it private again, or deletes the row and downloads elsewhere.
inline constexpr const char* download_shared_folder_text =
    "<f 1><c #FF0000>目录非私有，改回或删除重下</c></f>";
// The download's folder has not the room for the file.
inline constexpr const char* download_disk_full_text = "<f 1><c #FF0000>磁盘空间不足，请清理后重试</c></f>";
// No download engine runs (it stopped since the client started): the
// download cannot start until the client is started again.
inline constexpr const char* download_engine_unavailable_text =
    "<f 1><c #FF0000>下载服务未启动，重启客户端</c></f>";
// The engine library could not be loaded or started: as the box says, only
// installing the client again helps.
inline constexpr const char* download_engine_missing_text =
    "<f 1><c #FF0000>下载组件缺失，请重装客户端</c></f>";
// Other programs held every port of the engine's range as the client started.
inline constexpr const char* download_ports_taken_text = "<f 1><c #FF0000>端口被占，关占用程序后重启</c></f>";
// The engine has not let go of the file of the row's earlier run yet.
inline constexpr const char* download_engine_busy_text = "<f 1><c #FF0000>上次下载仍在停止，稍后重试</c></f>";
// The user's database cannot store the record of the download's file (the
// data folder is full or cannot be written): the engine is not handed a file
// whose state could not be kept, and the row waits for a start once it can.
inline constexpr const char* download_unrecorded_text = "<f 1><c #FF0000>传输记录无法保存，稍后重试</c></f>";
// The error type of a row whose start the engine could not take (the texts
// above, and the record that cannot be stored): no failure of the row itself, so that a restarted client
// gives it back to the user paused.
inline constexpr const char* engine_refused_error = "error_engine_refused";
// The row's own file, without the engine's control data, changed since the
// engine left it (an edit, or the engine's last bytes the client never saw
// it write): it is kept as it stands, and the row's delete leaves it.
inline constexpr const char* download_changed_file_text =
    "<f 1><c #FF0000>文件已改动，删除任务后重下</c></f>";
// The error type of a row refused with that text: no start can help it, so
// the row offers none.
inline constexpr const char* download_changed_file_error = "error_local_changed";
// The row's file, without the engine's control data, was in the engine's hands
// when the client last ended, and is not as last recorded: the engine may have
// written it to its end or the user may have changed it since. It is kept, and
// the row's delete leaves it.
inline constexpr const char* download_unverified_file_text =
    "<f 1><c #FF0000>文件未核实，删除任务后重下</c></f>";
// The engine's control data beside the download's file is none the client
// left there for it (the user's, another user's, another row's file): the
// engine would take its claims for downloaded bytes.
inline constexpr const char* download_foreign_control_text =
    "<f 1><c #FF0000>下载失败，本地已有同名.aria2文件</c></f>";
// The empty file the engine is to write into could not be made.
inline constexpr const char* download_file_unmade_text = "<f 1><c #FF0000>下载失败，无法创建本地文件</c></f>";

// The error type of a row refused with the text: kept refusals offer no start,
// and a record that could not be stored waits for one; none for the rest.
inline const char* download_refusal_error_type(std::string_view text) {
    if (text == download_changed_file_text || text == download_unverified_file_text)
        return download_changed_file_error;
    if (text == download_unrecorded_text) return engine_refused_error;
    return "";
}
