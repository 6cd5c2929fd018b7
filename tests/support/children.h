// The children of the test's own process, as /proc lists them: a test sees
// whether a program it had started is still there, running or ended and not
// yet reaped (a zombie, state 'Z').
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// The states (R, S, Z, ...) of this process's children named `name` (the
// file name of the program or script they run, as ps shows it).
inline std::vector<char> children_named(const std::string& name) {
    std::vector<char> states;
    const pid_t self = ::getpid();
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        std::ifstream in(entry->path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;  // not a process, or gone meanwhile
        // pid (name) state ppid ...: the name may hold blanks and brackets.
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        if (stat.substr(open + 1, close - open - 1) != name.substr(0, 15)) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == self) states.push_back(state);
    }
    return states;
}

}  // namespace test_support
