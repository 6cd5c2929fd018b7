#include "runtime/settings.h"

#include "platform/folders.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

std::mutex settings_mutex;
client_settings* current = nullptr;

}  // namespace

bool load_client_settings(const std::string& path, client_settings& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    Json::Value root;
    if (!json_parse(root, text.str()) || !root.isObject()) return false;
    const auto take = [&root](const char* key, std::string& field) {
        if (root.isMember(key) && root[key].isString()) field = root[key].asString();
    };
    take("api_host", out.api_host);
    take("web_host", out.web_host);
    take("account_host", out.account_host);
    take("app_id", out.app_id);
    take("app_key", out.app_key);
    take("client_token", out.client_token);
    take("crash_report_address", out.crash_report_address);
    take("ca_file", out.ca_file);
    take("ansi_code_page", out.ansi_code_page);
    return true;
}

const client_settings& settings() {
    std::lock_guard<std::mutex> guard(settings_mutex);
    if (!current) {
        current = new client_settings();  // lives for the whole process
        std::string path;
        if (const char* env = std::getenv("VELTRA_SETTINGS"); env && *env) {
            path = env;
        } else {
            path = platform::program_folder() + "/settings.json";
        }
        if (!load_client_settings(path, *current)) log_warning("settings: cannot read " + path + ", using defaults");
    }
    return *current;
}

void set_settings(const client_settings& value) {
    std::lock_guard<std::mutex> guard(settings_mutex);
    if (!current) current = new client_settings();
    *current = value;
}
