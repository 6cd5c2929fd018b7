/*
 * Provides the process-wide power backend that shuts down, hibernates or holds off sleep. The
 * logind backend calls the login manager over a fresh system D-Bus connection for each request. A
 * non-empty environment variable instead selects a backend that appends each request to a file,
 * and recording_power_backend keeps requests in memory. power creates the backend lazily under a
 * mutex, and set_power_backend replaces it; inhibitors from keep_awake hold their effect until
 * destroyed.
 */
#include "platform/power.h"

#include "unique_fd.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

using detail::unique_fd;

constexpr const char* login_service = "org.freedesktop.login1";
constexpr const char* login_path = "/org/freedesktop/login1";
constexpr const char* login_manager = "org.freedesktop.login1.Manager";

struct bus_deleter {
    // Flushes queued outgoing messages before closing, then drops the reference.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using bus_ptr = std::unique_ptr<sd_bus, bus_deleter>;

// Owns the error and reply of one sd-bus call and frees both when it leaves scope. error() and
// reply() supply the out-parameters for sd_bus_call_method.
class bus_call {
public:
    ~bus_call() {
        sd_bus_error_free(&error_);
        sd_bus_message_unref(reply_);
    }
    sd_bus_error* error() { return &error_; }
    sd_bus_message** reply() { return &reply_; }
    sd_bus_message* message() const { return reply_; }
    // Prefers the D-Bus error text. Otherwise rc is a negative errno, so -rc is what gets passed
    // to strerror.
    std::string why(int rc) const {
        if (error_.message) return error_.message;
        return std::string("D-Bus call failed: ") + std::strerror(-rc);
    }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
    sd_bus_message* reply_ = nullptr;
};

bool open_system_bus(bus_ptr& bus, std::string& error) {
    sd_bus* raw = nullptr;
    int rc = sd_bus_open_system(&raw);
    if (rc < 0) {
        error = std::string("no system bus: ") + std::strerror(-rc);
        return false;
    }
    bus.reset(raw);
    return true;
}

class logind_inhibitor : public power_inhibitor {
public:
    explicit logind_inhibitor(int fd) : fd_(fd) {}

private:
    unique_fd fd_;  // the inhibition lasts while this descriptor is open
};

class logind_backend : public power_backend {
public:
    power_result shutdown() override { return manager_call("PowerOff"); }
    power_result hibernate() override { return manager_call("Hibernate"); }

    std::unique_ptr<power_inhibitor> keep_awake(const std::string& why, std::string& error) override {
        bus_ptr bus;
        if (!open_system_bus(bus, error)) return nullptr;
        bus_call call;
        // Asks logind to block sleep and idle, giving why as the reason. The reply carries a file
        // descriptor that holds the lock.
        int rc =
            sd_bus_call_method(bus.get(), login_service, login_path, login_manager, "Inhibit", call.error(),
                               call.reply(), "ssss", "sleep:idle", "Veltra_Cloud", why.c_str(), "block");
        if (rc < 0) {
            error = call.why(rc);
            return nullptr;
        }
        int fd = -1;
        rc = sd_bus_message_read(call.message(), "h", &fd);
        if (rc < 0 || fd < 0) {
            error = "logind returned no inhibitor";
            return nullptr;
        }
        // The descriptor belongs to the reply message; keep our own copy.
        int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (own < 0) {
            error = "cannot keep the inhibitor";
            return nullptr;
        }
        // Destroying the inhibitor closes own, which releases the lock.
        return std::make_unique<logind_inhibitor>(own);
    }

private:
    // Calls a login manager method, passing false as its one boolean argument. ok is set only when
    // the call itself succeeded, and any error text comes from the bus or from errno.
    static power_result manager_call(const char* method) {
        power_result result;
        bus_ptr bus;
        if (!open_system_bus(bus, result.error)) return result;
        bus_call call;
        int rc = sd_bus_call_method(bus.get(), login_service, login_path, login_manager, method, call.error(),
                                    call.reply(), "b", 0);
        if (rc < 0) {
            result.error = call.why(rc);
            return result;
        }
        result.ok = true;
        return result;
    }
};

// A test run of a whole program asks for this backend by naming a file: every
// request is appended to it as a line and succeeds, and nothing is powered off.
class file_recording_backend : public power_backend {
public:
    explicit file_recording_backend(std::string path) : path_(std::move(path)) {}
    power_result shutdown() override { return record("shutdown"); }
    power_result hibernate() override { return record("hibernate"); }
    // The request is recorded, but the outcome of recording is ignored. The inhibitor returned
    // holds nothing.
    std::unique_ptr<power_inhibitor> keep_awake(const std::string&, std::string&) override {
        record("keep_awake");
        return std::make_unique<power_inhibitor>();
    }

private:
    power_result record(const char* call) {
        std::lock_guard<std::mutex> guard(mutex_);
        // Opened fresh for each request in append mode and created with owner-only permissions.
        // The mutex keeps lines from this process whole and in order.
        unique_fd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        const std::string line = std::string(call) + "\n";
        // A failed open or a short write reports failure, naming the path.
        if (fd.get() < 0 || ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return {false, "cannot record the request in " + path_};
        return {true, {}};
    }
    std::mutex mutex_;
    std::string path_;
};

std::mutex backend_mutex;
std::unique_ptr<power_backend> current_backend;

}  // namespace

std::unique_ptr<power_backend> make_logind_power_backend() {
    return std::make_unique<logind_backend>();
}

power_backend& power() {
    std::lock_guard<std::mutex> guard(backend_mutex);
    // Chosen once, on the first call: a non-empty variable selects the file-recording backend,
    // otherwise logind is used.
    if (!current_backend) {
        const char* record_file = std::getenv("VELTRA_POWER_RECORD");
        if (record_file && *record_file)
            current_backend = std::make_unique<file_recording_backend>(record_file);
        else
            current_backend = make_logind_power_backend();
    }
    // Callers must not hold this reference across set_power_backend, which destroys the backend it
    // replaces.
    return *current_backend;
}

void set_power_backend(std::unique_ptr<power_backend> backend) {
    std::lock_guard<std::mutex> guard(backend_mutex);
    current_backend = std::move(backend);
}

class recorded_inhibitor : public power_inhibitor {
public:
    explicit recorded_inhibitor(recording_power_backend& owner) : owner_(owner) {}
    // Takes the owner's mutex, so the owner must outlive every inhibitor it handed out.
    ~recorded_inhibitor() override {
        std::lock_guard<std::mutex> guard(owner_.mutex_);
        --owner_.active_;
    }

private:
    recording_power_backend& owner_;
};

power_result recording_power_backend::shutdown() {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back("shutdown");
    return {true, {}};
}

power_result recording_power_backend::hibernate() {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back("hibernate");
    return {true, {}};
}

std::unique_ptr<power_inhibitor> recording_power_backend::keep_awake(const std::string&, std::string&) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back("keep_awake");
    // Counts inhibitors still alive; each recorded_inhibitor decrements the count when destroyed.
    ++active_;
    return std::make_unique<recorded_inhibitor>(*this);
}

std::vector<std::string> recording_power_backend::calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Returns a copy taken under the lock, with the calls in the order they were made.
    return calls_;
}

int recording_power_backend::active_inhibitors() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return active_;
}

}  // namespace platform
