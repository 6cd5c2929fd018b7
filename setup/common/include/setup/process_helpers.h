// Ending and starting the product's programs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Ends every process of that executable name whose program lies inside
// `install_folder` (another program of the same name elsewhere is left alone),
// waiting at most five seconds for each. 0, or errno when /proc cannot be read.
unsigned KillProcessByName(const std::string& exe_name, const std::string& install_folder);

// The full path of a process's program: 1 and `out` set, or -1.
int GetProcessExePath(pid_t pid, std::string& out);

// The user a program of ours is started as. Under root that is the user who
// ran sudo or pkexec; root itself gets nothing, as the client never runs as root.
struct target_user {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};
std::optional<target_user> desktop_user();

// Starts `program` with no arguments in `working_folder` as the desktop user:
// under root it drops to the invoking user (groups, ids, HOME/USER/LOGNAME,
// the runtime folder); as a user it starts as that user. False, with errno,
// when there is no such user or the start failed; the child is not waited for.
bool StartAsDesktopUser(const std::string& program, const std::string& working_folder, int* error = nullptr);

// Starts a program in a session of its own that outlives this process, with
// standard streams on /dev/null; argv only, never a shell.
bool SpawnDetached(const std::string& program, const std::vector<std::string>& args);
