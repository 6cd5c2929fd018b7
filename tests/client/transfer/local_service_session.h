// A signed-in session on tools/local_service for upload tests and benchmarks:
// starts the service in-process with test control, signs the tester in, and
// forwards the upload and folder calls to it as the API client sends them.
#pragma once

#include "local_service/local_service.h"
#include "messages/orlo_core.h"
#include "runtime/http_client.h"
#include "runtime/json_helpers.h"
#include "runtime/md5.h"
#include "runtime/settings.h"
#include "runtime/text.h"

#include <chrono>
#include <stdexcept>
#include <string>

// One user, 20001 with passport tester, whose tree starts with the empty folders Photos and Inbox;
// the password pw123456 is the one sign_in sends.
inline const char* const tester_seed = R"({
  "upload_ticket_life_seconds": 3600,
  "users": [ { "user_id": 20001, "passport": "tester", "password": "pw123456", "quota": 10737418240,
               "tree": [ { "name": "Photos", "folder": true, "children": [] },
                         { "name": "Inbox", "folder": true, "children": [] } ] } ]
})";

// Seconds are truncated before scaling, so 12.75 s since the epoch gives "12000".
inline std::string now_ms_text() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count() * 1000);
}

// Everything the tests share: the service, the signed-in session, the data folder.
struct local_service_session {
    local_service::service svc;
    std::string api;
    std::string token, open_id, user_id;
    std::string root_id;

    // folder receives the client's settings file.
    explicit local_service_session(const std::string& folder) {
        local_service::service_options options;
        options.seed_json = tester_seed;
        options.test_control = true;
        options.settings_out = folder + "/settings.json";
        std::string error;
        // The service writes the client settings file while it starts, so it can only be loaded
        // after start succeeds.
        if (!svc.start(options, &error)) throw std::runtime_error("local service: " + error);
        client_settings s;
        load_client_settings(options.settings_out, s);
        // Installed globally because sign_in and forward read the app id, key and code page
        // through settings().
        set_settings(s);
        api = s.api_host;
        // root_id is read after sign-in; it is fetched from the control tree for user 20001.
        sign_in();
        root_id = control_get("/__control/tree?user_id=20001")["root_id"].asString();
    }

    void sign_in() {
        const client_settings& s = settings();
        // The password is converted to the settings' code page before hashing, so the MD5 matches
        // what the client sends for that code page.
        const std::string password = md5_string(utf8_to_code_page("pw123456", s.ansi_code_page));
        const std::string pairs = "app_id=" + s.app_id +
                                  "&org_channel=pc&passport=tester&password=" + password +
                                  "&platform=linux&timestamp=" + now_ms_text();
        // The signature is the MD5 of the pairs exactly as ordered above with app_key appended, so
        // any change to the pairs or their order changes sign.
        const std::string body = pairs + "&sign=" + md5_string(pairs + s.app_key);
        http_client client;
        std::string reply;
        client.post(api + "/loginServer/login", body, reply);
        const Json::Value data = json_parse(reply)["data"];
        token = data["token"].asString();
        open_id = data["open_id"].asString();
        // user_id is read as a 64-bit number and kept as decimal text for the credential pairs.
        user_id = std::to_string(data["user_id"].asInt64());
        // An empty token means the reply had no usable data, and the whole reply is put in the
        // error.
        if (token.empty()) throw std::runtime_error("sign-in failed: " + reply);
    }

    Json::Value tree_items() { return control_get("/__control/tree?user_id=20001")["items"]; }
    Json::Value uploads() { return control_get("/__control/uploads")["uploads"]; }

    Json::Value control_get(const std::string& path) {
        http_client client;
        std::string reply;
        client.get(api + path, reply);
        return json_parse(reply);
    }
    void control_post(const std::string& path, const Json::Value& body) {
        http_client client;
        std::string reply;
        client.post(api + path, json_write_compact(body), reply);
    }

    // The id of the live item named name in folder parent; empty when none.
    std::string find_item(const std::string& parent, const std::string& name) {
        const Json::Value items = tree_items();
        for (const auto& it : items) {
            // Items that are no longer live are skipped, so a deleted item with the same name and
            // parent does not match; the first live match wins.
            if (it["parentId"].asString() == parent && it["name"].asString() == name && it["live"].asBool()) {
                return it["resourceId"].asString();
            }
        }
        return {};
    }
    std::string content(const std::string& id) {
        http_client client;
        std::string reply;
        // The id is URL-encoded before it goes into the query.
        client.get(api + "/__control/content?user_id=20001&id=" + url_encode(id), reply);
        return reply;
    }
    Json::Value requests(const std::string& path) {
        return control_get("/__control/requests?path=" + url_encode(path))["requests"];
    }

    // What the API client sends for the transfer and folder calls: the six
    // credential pairs, then the call's own pairs in order.
    Json::Value forward(const std::string& msg, const Json::Value& p) {
        const auto text = [&p](const char* key) { return json_get_string(p, key); };
        // Sizes are read as 64-bit numbers and written as decimal text.
        const auto size = [&p](const char* key) { return std::to_string(json_get_int64(key, p)); };
        std::string path, pairs;
        if (msg == orlo_core_msg::pre_upload_small_file) {
            path = "/cfi/fs/upload/v2/initialize";
            pairs = "&parent_id=" + url_encode(text("res_remote_path")) +
                    "&name=" + url_encode(text("res_name")) + "&size=" + size("res_size") +
                    "&hash=" + text("res_hash") + "&sampleMd5=" + text("res_sample_hash") + "&model=0";
        } else if (msg == orlo_core_msg::pre_upload_large_file) {
            path = "/fs/upload/initialize/init";
            pairs = "&parent_id=" + url_encode(text("res_remote_path")) +
                    "&name=" + url_encode(text("res_name")) + "&size=" + size("res_size") + "&model=0";
        } else if (msg == orlo_core_msg::fast_upload) {
            path = "/cfi/fs/upload/v2/initialize/upt";
            pairs = "&parent_id=" + url_encode(text("res_remote_path")) +
                    "&name=" + url_encode(text("res_name")) + "&size=" + size("res_size") +
                    "&file_sid=" + text("res_file_sid") + "&file_uid=" + text("res_file_uid") +
                    "&hash=" + text("res_hash") + "&sampleMd5=" + text("res_sample_hash") + "&model=0";
        } else if (msg == orlo_core_msg::upload_complete) {
            path = "/cfi/fs/upload/v2/complete";
            pairs = "&parent_id=" + url_encode(text("parent_id")) + "&name=" + url_encode(text("file_name")) +
                    "&file_uid=" + url_encode(text("file_uid")) +
                    "&file_sid=" + url_encode(text("file_sid")) + "&hash=" + text("res_hash") +
                    "&sampleMd5=" + text("res_sample_hash") + "&size=" + size("file_size") +
                    "&server_code=" + url_encode(text("server_code"));
        } else if (msg == orlo_core_msg::new_directory) {
            path = "/fs/mkdir";
            pairs = "&parent_id=" + url_encode(text("parent_id")) + "&name=" + url_encode(text("dir_name"));
            bool conflict_check = false;
            json_get_bool("conflict_check", p, conflict_check);
            // conflictCheck is sent only when the parameter is true; when it is false or missing,
            // the pair is left out.
            if (conflict_check) pairs += "&conflictCheck=true";
        } else {
            // Messages other than these five get a null value, and nothing is sent.
            return Json::Value();
        }
        const client_settings& s = settings();
        // The six credential pairs come first in this order, and the call's own pairs, each
        // starting with "&", follow them.
        const std::string body = "app_id=" + s.app_id +
                                 "&org_channel=pc&platform=linux&access_token=" + token +
                                 "&open_id=" + open_id + "&user_id=" + user_id + pairs;
        http_client client;
        std::string reply;
        Json::Value param(Json::objectValue);
        // A failed post and a reply that is not a JSON object are handled the same way: code
        // "60000", with the pre-upload wording for the two pre-upload calls and the upload wording
        // for everything else.
        if (client.post(api + path, body, reply) != http_client::ok || !json_parse(reply).isObject()) {
            param["code"] = "60000";
            param["msg"] =
                msg == orlo_core_msg::pre_upload_small_file || msg == orlo_core_msg::pre_upload_large_file
                    ? "预上传失败"
                    : "上传失败";
            return param;
        }
        const Json::Value service_answer = json_parse(reply);
        // The service's message is renamed to msg, and data is copied only when the reply has it.
        param["code"] = service_answer["code"];
        param["msg"] = service_answer["message"];
        if (service_answer.isMember("data")) param["data"] = service_answer["data"];
        return param;
    }
};
