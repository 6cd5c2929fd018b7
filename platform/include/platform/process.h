// Processes: find by executable name, end with a bounded wait, start with an
// argument vector (never a shell string), run elevated, open with the desktop.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct process_entry {
    pid_t pid = 0;
    std::string exe_path;  // target of /proc/<pid>/exe
};

// The executable of a process; empty when it is gone, a zombie or not ours to read.
std::string process_executable(pid_t pid);
// Every process whose executable's file name is exe_name (exact, case-sensitive).
std::vector<process_entry> find_processes_by_name(std::string_view exe_name);

// Kills one process through a pidfd and waits at most `wait` for it to be
// gone; true when it ended (or was already gone).
bool end_process(pid_t pid, std::chrono::milliseconds wait);
// Ends the processes named exe_name whose executable lies inside `folder`
// (absolute). Processes of that name elsewhere, and this process, are left
// alone. Returns how many ended.
int end_processes_in_folder(std::string_view exe_name, std::string_view folder,
                            std::chrono::milliseconds wait);

// A started child. Dropping one that was not waited for leaves the child
// running; a thread of the library's own reaps it as it ends (no zombie is
// left), waiting for such children alone and leaving SIGCHLD as it is.
class process {
public:
    process() = default;
    process(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    process(const process&) = delete;
    process& operator=(const process&) = delete;
    process(process&& other) noexcept;
    process& operator=(process&& other) noexcept;
    ~process();

    bool valid() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit status (128 + signal when killed) once the child has ended;
    // nothing when `limit` passed first. No limit waits as long as it takes.
    std::optional<int> wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

private:
    void drop();

    pid_t pid_ = 0;
    int pidfd_ = -1;
    std::optional<int> status_;
};

struct spawn_options {
    std::string working_folder;  // empty: inherit
    bool quiet = false;          // stdin, stdout and stderr on /dev/null
    int stdout_fd = -1;          // when set, the child's standard output (also when quiet)
};

// An invalid process when the program cannot be started. A program without
// "/" is searched in PATH.
process spawn_process(const std::string& program, const std::vector<std::string>& args,
                      const spawn_options& options = {});
// Starts and waits; the exit status, nothing when the program did not start.
std::optional<int> run_process(const std::string& program, const std::vector<std::string>& args,
                               const spawn_options& options = {});

// Starts program through pkexec when that exists (absolute program path
// required), else directly. A refused authorisation shows as pkexec's exit
// status 126 or 127.
process run_elevated(const std::string& program, const std::vector<std::string>& args);

// Opens a URL or a file with the desktop's handler (xdg-open); false when it
// cannot be started. A target starting with "-" is refused.
bool open_with_desktop(std::string_view target);

// The first executable `name` in PATH; empty when none.
std::string find_in_path(std::string_view name);

}  // namespace platform
