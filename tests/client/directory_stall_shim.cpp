// Preloaded into the client: a directory service that stalls. While the file
// named by VELTRA_STALL_DIRECTORY is there, a walk of the user database waits
// in getpwent (as an NSS module answering after tens of seconds does), and the
// file named with ".reached" added is made as the first walk starts waiting.
// No walk waits longer than half a minute.
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

extern "C" passwd* getpwent() {
    static const auto next = reinterpret_cast<passwd* (*)()>(::dlsym(RTLD_NEXT, "getpwent"));
    const char* flag = std::getenv("VELTRA_STALL_DIRECTORY");
    if (flag && *flag && ::access(flag, F_OK) == 0) {
        const int reached =
            ::open((std::string(flag) + ".reached").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (reached >= 0) ::close(reached);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The service answers once the test lets it.
        while (::access(flag, F_OK) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return next ? next() : nullptr;
}
