/*
 * Loads the client's service settings once per process, on the first call to settings(). They come
 * from a JSON file named by an environment variable, or settings.json in the program folder. The
 * object lives for the whole process, guarded by settings_mutex together with where it came from
 * and whether that file was read. settings_problem turns a failed read, missing required keys or a
 * non-https api_host into one message. set_settings replaces the values and marks them as read
 * from no file.
 */
#include "runtime/settings.h"

#include "platform/folders.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

// Guards current, source_path and source_read together.
std::mutex settings_mutex;
client_settings* current = nullptr;
// Where the settings of this process came from; empty after set_settings.
std::string source_path;
// Starts true so that values given through set_settings never report an unreadable file.
bool source_read = true;

}  // namespace

bool load_client_settings(const std::string& path, client_settings& out) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened, or that is not a JSON object, returns false with out
    // untouched. Keys that are absent or not strings keep out's existing values.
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
        // Never deleted, so the references settings() returns stay valid until the process ends.
        current = new client_settings();  // lives for the whole process
        std::string path;
        // A non-empty environment value wins over the program folder.
        if (const char* env = std::getenv("VELTRA_SETTINGS"); env && *env) {
            path = env;
        } else {
            path = platform::program_folder() + "/settings.json";
        }
        source_path = path;
        // On failure current keeps its default values, and the problem is reported below.
        source_read = load_client_settings(path, *current);
        if (!source_read) log_warning("settings: cannot read " + path + ", using defaults");
        // The problem is logged only once, on the first load.
        if (const std::string problem = settings_problem(*current, path, source_read); !problem.empty())
            log_error("settings: " + problem);
    }
    return *current;
}

std::string settings_problem(const client_settings& value, const std::string& path, bool read) {
    // Not read splits three ways: the file cannot be opened and stat finds no file, it exists but
    // cannot be opened, or it opens but did not parse as an object.
    if (!read) {
        std::ifstream in(path);
        if (!in) {
            // A file this user may not read (an install's, made for its owner
            // only) is there all the same: saying it is missing sends them looking.
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
                return "找不到服务设置文件 " + path + "，无法连接服务";
            return "无法读取服务设置文件 " + path + "，无法连接服务";
        }
        return "服务设置文件 " + path + " 不是有效的 JSON，无法连接服务";
    }
    std::string missing;
    // need joins the missing key names with a separator. For example, a missing app_id and app_key
    // give both names in that order.
    const auto need = [&missing](bool present, const char* key) {
        if (present) return;
        if (!missing.empty()) missing += "、";
        missing += key;
    };
    need(!value.api_host.empty(), "api_host");
    need(!value.app_id.empty(), "app_id");
    need(!value.app_key.empty(), "app_key");
    // An empty path, as after set_settings, gives a message without a file name.
    const std::string where = path.empty() ? std::string("服务设置") : "服务设置文件 " + path + " ";
    if (!missing.empty()) return where + "缺少 " + missing + "，无法连接服务";
    // Checked only once all three required keys are present.
    if (value.api_host.rfind("https://", 0) != 0) return where + "的 api_host 不是 https 地址，无法连接服务";
    return {};
}

std::string settings_problem() {
    // settings() locks settings_mutex itself, so the copy is taken before locking here; locking
    // first would deadlock on the non-recursive mutex.
    const client_settings value = settings();
    std::lock_guard<std::mutex> guard(settings_mutex);
    return settings_problem(value, source_path, source_read);
}

// Overwrites the same object, so references handed out earlier see the new values.
void set_settings(const client_settings& value) {
    std::lock_guard<std::mutex> guard(settings_mutex);
    if (!current) current = new client_settings();
    *current = value;
    source_path.clear();
    source_read = true;
}
