// Users of the machine that tests act as.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A user of the machine (not root, not of root's group) whose primary group
// holds no one else, by its members or as their primary group, as a
// desktop's own users have; none when the machine has no such user.
inline std::optional<std::pair<uid_t, gid_t>> user_with_private_group() {
    struct account {
        std::string name;
        uid_t uid;
        gid_t gid;
    };
    std::vector<account> accounts;
    ::setpwent();
    while (passwd* pw = ::getpwent()) accounts.push_back({pw->pw_name, pw->pw_uid, pw->pw_gid});
    ::endpwent();
    for (const account& a : accounts) {
        if (a.uid == 0 || a.gid == 0) continue;
        const group* g = ::getgrgid(a.gid);
        if (!g) continue;
        bool alone = true;
        for (char** m = g->gr_mem; m && *m; ++m) alone = alone && a.name == *m;
        for (const account& b : accounts) alone = alone && (b.gid != a.gid || b.uid == a.uid);
        if (alone) return std::make_pair(a.uid, a.gid);
    }
    return std::nullopt;
}

}  // namespace test_support
