/*
 * Helpers for the setup tests. temp_dir makes a unique folder under /tmp and removes it with
 * ForceDeleteDirectory when it goes out of scope; make_zip relies on this to build an archive on
 * disk with minizip and return its bytes. write_file, exists and tree create and inspect files
 * without following links. start_as forks a child that switches ids before running the test's
 * work, and wait_child turns its end into an exit code. chown_tree walks with nftw, whose callback
 * cannot capture, so the ids pass through file-scope globals and two chown_tree calls must not run
 * at once.
 */
#include "setup_test_support.h"

#include <dirent.h>
#include <ftw.h>
#include <grp.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "setup/file_helpers.h"

namespace setup_test {

temp_dir::temp_dir() {
    // mkdtemp rewrites the six X's in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/veltra_setup_XXXXXX";
    path = ::mkdtemp(pattern);
}

temp_dir::~temp_dir() {
    ::chmod(path.c_str(), 0700);
    ForceDeleteDirectory(path);
}

void write_file(const std::string& path, const std::string& bytes, unsigned mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    ::chmod(path.c_str(), mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat counts a dangling link as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> out;
    // A std::function lets the lambda call itself; rel is empty or ends in "/", so root + "/" +
    // rel + name is the entry's full path.
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
        DIR* dir = ::opendir((root + "/" + rel).c_str());
        if (!dir) return;
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            ::lstat((root + "/" + rel + name).c_str(), &st);
            if (S_ISDIR(st.st_mode)) {
                out.push_back(rel + name + "/");
                walk(rel + name + "/");
            } else {
                out.push_back(rel + name);
            }
        }
        ::closedir(dir);
    };
    walk("");
    // readdir gives no fixed order, so sorting makes results comparable with expected lists.
    std::sort(out.begin(), out.end());
    return out;
}

std::string make_zip(const std::vector<zip_entry>& entries) {
    temp_dir dir;
    const std::string path = dir.path + "/a.zip";
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    for (const auto& e : entries) {
        zip_fileinfo info{};
        // The Unix mode sits in the high 16 bits of the external attributes, e.g. 0120777 << 16
        // for a link entry.
        info.external_fa = static_cast<uLong>(e.unix_mode) << 16;
        // Per the ZIP format, version-made-by high byte 3 marks a Unix host so readers take
        // external_fa as a Unix mode; -MAX_WBITS gives raw deflate as ZIP requires.
        zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                nullptr, 0, (3 << 8) | 45, 0, 0);
        zipWriteInFileInZip(zip, e.bytes.data(), static_cast<unsigned>(e.bytes.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    // The bytes are read back before dir's destructor deletes the folder.
    return read_file(path);
}

pid_t start_as(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& work) {
    const pid_t pid = ::fork();
    // The parent gets the pid, or -1 when fork failed; only the child goes on.
    if (pid != 0) return pid;
    // With matching ids and no groups no switch is made, so tests not run as root can still use
    // this.
    const bool same_user = uid == ::geteuid() && gid == ::getegid() && groups.empty();
    // Groups and gid change before the uid, because once root is dropped they could no longer be
    // changed.
    if (!same_user && (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                       ::setresuid(uid, uid, uid) != 0))
        ::_exit(126);
    ::_exit(work());
}

int wait_child(pid_t pid) {
    int status = 0;
    // A child ended by a signal also gives -1.
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

namespace {
uid_t g_chown_uid;
gid_t g_chown_gid;
}  // namespace

bool chown_tree(const std::string& root, uid_t uid, gid_t gid) {
    g_chown_uid = uid;
    g_chown_gid = gid;
    // FTW_PHYS makes links lchowned themselves, not followed; a nonzero lchown result stops the
    // walk and makes the result false.
    return ::nftw(
               root.c_str(),
               [](const char* path, const struct stat*, int, FTW*) {
                   return ::lchown(path, g_chown_uid, g_chown_gid);
               },
               32, FTW_PHYS) == 0;
}

}  // namespace setup_test
