// Shutdown, hibernation and keeping the machine awake. The real backend talks
// to systemd-logind on the system bus; without one every request fails with a
// reason. Tests install a recording backend.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct power_result {
    bool ok = false;
    std::string error;  // why it failed; empty on success
};

// Holds a keep-awake request for as long as it exists.
class power_inhibitor {
public:
    virtual ~power_inhibitor() = default;
};

class power_backend {
public:
    virtual ~power_backend() = default;
    virtual power_result shutdown() = 0;
    virtual power_result hibernate() = 0;
    // Keeps the system from sleeping (and from going idle) until the result is
    // destroyed; nothing (with the reason in error) when it cannot.
    virtual std::unique_ptr<power_inhibitor> keep_awake(const std::string& why, std::string& error) = 0;
};

// The backend the process uses: logind unless a test replaced it. With
// VELTRA_POWER_RECORD=<file> every request is appended to that file as a line
// ("shutdown", "hibernate", "keep_awake") instead, for tests of whole programs.
power_backend& power();
// Replaces the process backend; nullptr drops it, and the next power() makes
// the default one above again.
void set_power_backend(std::unique_ptr<power_backend> backend);
std::unique_ptr<power_backend> make_logind_power_backend();

// Records every call; keep-awake requests count while their inhibitor lives.
class recording_power_backend : public power_backend {
public:
    power_result shutdown() override;
    power_result hibernate() override;
    std::unique_ptr<power_inhibitor> keep_awake(const std::string& why, std::string& error) override;

    std::vector<std::string> calls() const;  // "shutdown", "hibernate", "keep_awake"
    int active_inhibitors() const;

private:
    friend class recorded_inhibitor;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    int active_ = 0;
};

}  // namespace platform
