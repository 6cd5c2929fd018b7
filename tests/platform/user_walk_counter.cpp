// Counts the walks of the user database by standing in for the C library's
// setpwent, with which every walk starts, and passing the call on. Apart from
// <pwd.h>, whose declaration this definition replaces.
#include "user_walk_counter.h"

#include <dlfcn.h>

#include <atomic>

namespace {
std::atomic<int> walks{0};
}

int user_database_walks() {
    return walks.load();
}

extern "C" void setpwent() {
    walks.fetch_add(1);
    static const auto next = reinterpret_cast<void (*)()>(::dlsym(RTLD_NEXT, "setpwent"));
    if (next) next();
}
