// One running instance per user: a lock file held with flock in the runtime
// folder, and a UNIX socket beside it on which the holder hears "activate"
// requests from later starts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class single_instance_lock {
public:
    // name becomes the file names "<name>.lock" and "<name>.sock".
    explicit single_instance_lock(std::string name);
    ~single_instance_lock();  // stops listening, removes the socket, releases the lock
    single_instance_lock(const single_instance_lock&) = delete;
    single_instance_lock& operator=(const single_instance_lock&) = delete;

    // True when this object now holds the lock (also when it already did).
    bool try_acquire();
    bool held() const;
    // Starts answering activation requests; the handler runs on the listener's
    // own thread. Only while the lock is held.
    bool listen(std::function<void()> on_activate);

private:
    struct state;
    std::unique_ptr<state> state_;
};

// Asks the holder of `name` to bring itself to the front; true when it took the request.
bool request_activation(std::string_view name);

// The folder of the lock and socket files.
std::string single_instance_folder();

}  // namespace platform
