// The client's settings: where the service lives and how to talk to it.
//
// Read once from "settings.json" beside the program, or from the file named by
// the environment variable VELTRA_SETTINGS. The local service writes such a
// file for tests and for scripts/run.sh. The application key is a secret: it is
// never logged.
#pragma once

#include <string>

struct client_settings {
    std::string api_host;      // "https://host:port", no trailing "/"
    std::string web_host;      // pages opened in the browser
    std::string account_host;  // the account (login page) host
    std::string app_id;
    std::string app_key;
    std::string client_token;  // GUID sent after "curl/" in the User-Agent
    std::string crash_report_address;
    std::string ca_file;  // extra CA bundle for TLS verification; empty: system store
    std::string ansi_code_page = "CP936";
};

// The settings of this process, loaded on first use. Missing keys keep their defaults.
const client_settings& settings();
// Reads a settings file; false when it cannot be read or parsed (out is left with defaults).
bool load_client_settings(const std::string& path, client_settings& out);
// What keeps the settings of this process from reaching the service, in words
// for the user: the file that was read (or could not be) and what it lacks.
// Empty when the service's address is https and the application id and key
// are set.
std::string settings_problem();
// The same check for settings read from path (read is false when the file
// could not be read or parsed).
std::string settings_problem(const client_settings& value, const std::string& path, bool read);
// Replaces the process settings (tests, and the entry after it found the file).
void set_settings(const client_settings& value);
