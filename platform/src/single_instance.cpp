/*
 * Keeps one running instance per name for the current user. A non-blocking flock on a lock file in
 * a per-user folder decides who holds the name, and the holder can serve a Unix socket next to
 * that file. A later start that fails try_acquire calls request_activation, which sends a fixed
 * word over the socket and waits for an acknowledgement. The holder's listener thread checks the
 * peer's user and runs the given callback. listen needs the lock already held; the destructor
 * stops the thread and removes the socket, the lock file and any private temporary folder.
 */
#include "platform/single_instance.h"

#include "platform/crash_stack.h"
#include "platform/folders.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace platform {
namespace {

using detail::unique_fd;

constexpr std::string_view activate_word = "activate\n";

// The path must leave room for the terminating NUL, which the zeroed address supplies; a longer
// path fails rather than being cut.
bool fill_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// A name with a slash, or "." or "..", would place the files outside the folder.
bool valid_name(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

}  // namespace

std::string single_instance_folder() {
    std::string runtime = get_special_folder(special_folder::runtime);
    // The private subfolder is made only when the runtime folder is the temporary folder. A
    // distinct runtime folder, or an empty result, is returned as it is.
    if (runtime.empty() || runtime != get_special_folder(special_folder::temp)) return runtime;
    // Without a runtime folder, a private one in the shared temporary folder,
    // so that another user's lock can neither block nor fool us.
    std::string own = runtime + "/Veltra_Cloud-" + std::to_string(::getuid());
    // An entry that already exists is accepted only after the checks below.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    // lstat does not follow a symlink. The entry must itself be a directory owned by this user
    // with no group or other permission bits, or the result is empty.
    if (::lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077))
        return {};
    return own;
}

struct single_instance_lock::state {
    std::string folder;
    // The private folder in the shared temporary folder goes with the last holder.
    bool own_folder = false;
    std::string lock_path;
    std::string socket_path;
    unique_fd lock_fd;
    unique_fd listen_fd;
    unique_fd stop_fd;
    std::thread listener;
    std::function<void()> on_activate;

    // Runs on the listener thread until the stop eventfd becomes readable or poll fails. A signal
    // interruption just polls again.
    void serve() {
        for (;;) {
            pollfd fds[2] = {{listen_fd.get(), POLLIN, 0}, {stop_fd.get(), POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || (fds[1].revents & POLLIN)) return;
            if (!(fds[0].revents & POLLIN)) continue;
            // A failed accept, like a peer of another user, is skipped without ending the loop.
            unique_fd peer(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer.valid()) continue;
            // Only the same user may bring our windows up.
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())
                continue;
            char buf[32];
            std::size_t got = 0;
            pollfd p{peer.get(), POLLIN, 0};
            // Reads until the word's length is reached, waiting at most one second each time, so a
            // silent peer holds the loop only briefly.
            while (got < activate_word.size() && ::poll(&p, 1, 1000) > 0) {
                ssize_t n = ::read(peer.get(), buf + got, sizeof buf - got);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            // Only the exact word, with nothing more in the bytes read, triggers the callback,
            // which runs on this thread.
            if (std::string_view(buf, got) != activate_word) continue;
            if (on_activate) on_activate();
            // The asker may have given up and closed: no SIGPIPE for that.
            (void)!::send(peer.get(), "ok\n", 3, MSG_NOSIGNAL);
        }
    }
};

// With a bad name or no folder the paths stay empty, and try_acquire then always fails.
single_instance_lock::single_instance_lock(std::string name) : state_(std::make_unique<state>()) {
    std::string folder = single_instance_folder();
    if (!valid_name(name) || folder.empty()) return;
    state_->folder = folder;
    // True when the folder is the private one made in the temporary folder.
    state_->own_folder = folder != get_special_folder(special_folder::runtime);
    state_->lock_path = folder + "/" + name + ".lock";
    state_->socket_path = folder + "/" + name + ".sock";
}

single_instance_lock::~single_instance_lock() {
    if (state_->listener.joinable()) {
        // An eventfd write takes an 8-byte counter, and adding one wakes serve through its poll.
        // Joining before state_ is destroyed keeps the thread's raw pointer valid.
        uint64_t one = 1;
        (void)!::write(state_->stop_fd.get(), &one, sizeof one);
        state_->listener.join();
    }
    if (state_->listen_fd.valid()) ::unlink(state_->socket_path.c_str());
    if (!state_->lock_fd.valid()) return;
    // Removed while still held: a later start that opened the old file sees
    // it is gone once it gets the lock, and takes a new one (try_acquire).
    ::unlink(state_->lock_path.c_str());
    // Closing the descriptor releases the flock. rmdir removes the private folder only if it is
    // empty by then, so another holder's files keep it.
    state_->lock_fd = unique_fd();
    if (state_->own_folder) ::rmdir(state_->folder.c_str());
}

bool single_instance_lock::try_acquire() {
    // Calling again while holding the lock succeeds without doing anything.
    if (state_->lock_fd.valid()) return true;
    if (state_->lock_path.empty()) return false;
    // A few rounds: a holder that ends removes its file (and maybe its folder)
    // between our open and our lock.
    for (int round = 0; round < 5; ++round) {
        unique_fd fd(::open(state_->lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            // A missing file means the folder itself went with the last holder. Another round is
            // worth trying only for the private folder, which single_instance_folder recreates.
            if (errno != ENOENT || !state_->own_folder || single_instance_folder() != state_->folder)
                return false;
            continue;
        }
        // Another process holds the lock, so this fails at once instead of waiting.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) != 0) return false;
        // If the path no longer names the locked file, a holder removed it after our open and the
        // lock would guard nothing, so the loop tries again.
        if (::stat(state_->lock_path.c_str(), &named) != 0 || named.st_ino != held.st_ino ||
            named.st_dev != held.st_dev)
            continue;
        state_->lock_fd = std::move(fd);
        return true;
    }
    return false;
}

bool single_instance_lock::held() const {
    return state_->lock_fd.valid();
}

bool single_instance_lock::listen(std::function<void()> on_activate) {
    // Only the holder may listen, and only once.
    if (!held() || state_->listener.joinable()) return false;
    sockaddr_un addr{};
    if (!fill_address(state_->socket_path, addr)) return false;
    unique_fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) return false;
    // We hold the lock, so a socket file left here belongs to a dead holder.
    ::unlink(state_->socket_path.c_str());
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    ::chmod(state_->socket_path.c_str(), 0600);
    // Up to 8 connections may wait to be accepted.
    if (::listen(sock.get(), 8) != 0) return false;
    unique_fd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop.valid()) return false;
    state_->listen_fd = std::move(sock);
    state_->stop_fd = std::move(stop);
    state_->on_activate = std::move(on_activate);
    // The thread gets a raw pointer to the state; the destructor joins the thread before state_
    // goes.
    state_->listener = platform::start_thread([s = state_.get()] { s->serve(); });
    return true;
}

bool request_activation(std::string_view name) {
    std::string folder = single_instance_folder();
    if (!valid_name(name) || folder.empty()) return false;
    sockaddr_un addr{};
    if (!fill_address(folder + "/" + std::string(name) + ".sock", addr)) return false;
    unique_fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.valid() || ::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return false;
    if (::send(sock.get(), activate_word.data(), activate_word.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(activate_word.size()))
        return false;
    char reply[8];
    pollfd p{sock.get(), POLLIN, 0};
    // Waits up to five seconds for the holder to answer.
    if (::poll(&p, 1, 5000) <= 0) return false;
    // The reply must arrive in a single read of exactly three bytes.
    return ::read(sock.get(), reply, sizeof reply) == 3 && std::memcmp(reply, "ok\n", 3) == 0;
}

}  // namespace platform
