// One local service per integration test binary, seeded by the binary, whose
// settings file the client components then read.
#pragma once

#include "local_service/local_service.h"
#include "runtime/json_helpers.h"
#include "runtime/settings.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// A gtest global environment: SetUp starts the service with the seed and loads the settings file
// it writes, before any test runs; TearDown stops the service and removes the folder. A failed
// ASSERT in SetUp leaves the settings unset.
class service_environment : public ::testing::Environment {
public:
    service_environment(std::string name, const char* seed, int long_poll_ms = 0)
        : name_(std::move(name)), seed_(seed), long_poll_ms_(long_poll_ms) {}

    void SetUp() override {
        curl_global_init(CURL_GLOBAL_ALL);
        // The process id in the folder name keeps two runs of the same binary at once out of each
        // other's folder.
        folder = std::filesystem::temp_directory_path() / (name_ + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        local_service::service_options options;
        options.data_dir = (folder / "service").string();
        options.seed_json = seed_;
        options.test_control = true;
        // A value of zero or less leaves the service's own long-poll time in place.
        if (long_poll_ms_ > 0) options.long_poll_ms = long_poll_ms_;
        options.settings_out = (folder / "settings.json").string();
        std::string error;
        ASSERT_TRUE(service.start(options, &error)) << error;
        client_settings loaded;
        ASSERT_TRUE(load_client_settings(options.settings_out, loaded));
        // The loaded settings become the ones client components read, so this must come after the
        // service has written its file.
        set_settings(loaded);
    }
    void TearDown() override {
        service.stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        curl_global_cleanup();
    }

    // Test control of the service (seeding, faults, SMS codes, QR steps).
    Json::Value control(const std::string& method, const std::string& path, const std::string& body = "{}") {
        return json_parse(service.control(method, path, body));
    }

    local_service::service service;
    std::filesystem::path folder;

private:
    std::string name_;
    // Only the pointer is kept, so the seed text must outlive the environment; a string literal
    // does.
    const char* seed_;
    int long_poll_ms_;
};
