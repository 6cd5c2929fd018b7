// A local HTTPS stand-in of the cloud service, for tests and for running the
// client without an account.
//
// Tests link veltra_local_service_lib and start the service in-process on a
// free loopback port; the program veltra_local_service wraps the same class.
// The service makes its own certificate authority and server certificate at
// start, writes the CA to its data folder and, when asked, writes the client's
// settings file naming its hosts, application id and key and that CA.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace local_service {

struct service_options {
    // Folder for the certificates and other files of this run. Empty: a private
    // temporary folder that is removed when the service stops.
    std::string data_dir;
    // Seed file (users, trees, application id and key). Empty: seed_json, or
    // when that is empty too, one user "demo" with an empty tree.
    std::string seed_file;
    std::string seed_json;
    // 0: a free port.
    int port = 0;
    // Enables the "/__control/" paths (seed, request log, faults, clock ...).
    bool test_control = false;
    // When set, the "/__control/" paths are enabled too, but answer only a
    // request that carries the token in its "X-Veltra-Control-Token" header:
    // scripts/run.sh's way, so that no other program on the machine can sign
    // in with them.
    std::string control_token;
    // Called for each SMS code the service "sends", on a service thread: the
    // account it is for (empty when the phone has none), the phone, the code.
    std::function<void(const std::string& passport, const std::string& phone, const std::string& code)>
        on_sms;
    // When set, the client's settings file is written there after the start.
    std::string settings_out;
    // Keeps stored file bytes (and uploads in progress) as files under
    // data_dir/files instead of in memory.
    bool files_on_disk = false;
    // How long a QR status long poll waits for a change, in milliseconds.
    int long_poll_ms = 20000;
    // Items in listings and other answers carry no "md5", as the real
    // service's items do not.
    bool items_without_md5 = false;
};

class service {
public:
    service();
    ~service();  // stops
    service(const service&) = delete;
    service& operator=(const service&) = delete;

    // Starts listening; false with a reason in error when it cannot.
    bool start(const service_options& options, std::string* error = nullptr);
    // Stops serving and joins every thread. Safe to call twice.
    void stop();

    bool running() const;
    int port() const;
    // "https://127.0.0.1:PORT"
    std::string base_url() const;
    // The PEM file of the certificate authority that signed the server certificate.
    std::string ca_file() const;
    std::string data_dir() const;
    std::string app_id() const;
    std::string app_key() const;
    // The client's settings as JSON text (the keys of the client's settings file).
    std::string settings_json() const;

    // One request to the test control paths over verified HTTPS (with the
    // control token, when there is one), for tests that link the library:
    // control("POST", "/__control/faults", R"({"path": ...})").
    // Returns the answer's body; status gets the HTTP status (-1 when no answer).
    std::string control(const std::string& method, const std::string& path, const std::string& json_body = {},
                        int* status = nullptr) const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace local_service
