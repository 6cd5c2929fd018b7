// The download scenarios with every real component: orlo_core signed in at
// the local stand-in of the service, the task manager, the engine binding and
// the engine. The local copies are compared with the service's stored bytes.
#include "api/orlo_core.h"
#include "download_flow.h"
#include "local_service/local_service.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "runtime/md5.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "test_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

class signed_in_core_peer : public download_peer {
public:
    void prepare(const fs::path& folder) override {
        local_service::service_options options;
        options.data_dir = (folder / "service").string();
        options.seed_json = download_flow_seed();
        options.test_control = true;
        options.settings_out = (folder / "settings.json").string();
        std::string error;
        ASSERT_TRUE(service_.start(options, &error)) << error;
        client_settings loaded;
        ASSERT_TRUE(load_client_settings(options.settings_out, loaded));
        set_settings(loaded);
    }

    // orlo_core signs in with the password as the login window sends it and
    // takes the session the main window hands it.
    std::unique_ptr<msg_routine_client> start_core() override {
        auto core = std::make_unique<orlo_core>();
        core_ = core.get();
        Json::Value login;
        login["msg"] = orlo_core_msg::account_login;
        login["param"]["username"] = "downloader";
        login["param"]["password"] = md5_string(utf8_to_ansi("downloader-pass"));
        std::string reply;
        EXPECT_TRUE(send_and_wait(login, reply, orlo_core_msg::routing_name));
        const Json::Value answer = json_parse(reply);
        EXPECT_EQ(answer["param"]["code"].asString(), "10200") << reply;
        Json::Value auth;
        auth["msg"] = orlo_core_msg::set_auth;
        auth["sender"] = main_window_msg::routing_name;
        auth["param"] = answer["param"]["data"];
        msg_routine_server::instance()->push_message(orlo_core_msg::routing_name, json_write_styled(auth));
        return core;
    }

    std::string id_of(const std::string& name) override {
        const Json::Value tree = json_parse(service_.control("GET", "/__control/tree?passport=downloader"));
        for (const auto& item : tree["items"])
            if (item["name"].asString() == name) return item["resourceId"].asString();
        return {};
    }
    std::string stored(const std::string& id) override {
        return service_.control("GET", "/__control/content?passport=downloader&id=" + id);
    }
    std::string missing_id() override { return "99999999"; }
    // The real orlo_core asks for the address itself: every address of the
    // file, whatever its key, answers 403 from now on.
    void expire(const std::string& id) override {
        const Json::Value tree = json_parse(service_.control("GET", "/__control/tree?passport=downloader"));
        std::string name;
        for (const auto& item : tree["items"])
            if (item["resourceId"].asString() == id) name = item["name"].asString();
        ASSERT_FALSE(name.empty());
        Json::Value fault;
        fault["path"] = "/" + name;
        fault["suffix"] = true;
        fault["status"] = 403;
        fault["times"] = -1;
        // The listing cache holds the pages the other scenarios fetched.
        core_->file_cache().clear();
        service_.control("POST", "/__control/faults", json_write_compact(fault));
    }
    int engine_port() override { return test_support::free_port(); }
    orlo_core* core_ = nullptr;
    void listing_faults(const std::vector<Json::Value>& faults) override {
        service_.control("DELETE", "/__control/faults");
        // The listing cache holds the pages the other scenarios fetched, or
        // the ones served here.
        core_->file_cache().clear();
        for (Json::Value fault : faults) {
            fault["path"] = "/fs/dir/resources";
            service_.control("POST", "/__control/faults", json_write_compact(fault));
        }
    }
    size_t listing_requests() override {
        return json_parse(service_.control("GET", "/__control/requests?path=/fs/dir/resources"))["requests"]
            .size();
    }
    int held_listings() override {
        return json_parse(service_.control("GET", "/__control/faults"))["held"].asInt();
    }
    void release_listings() override { service_.control("POST", "/__control/faults/release", "{}"); }

private:
    local_service::service service_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(EveryComponent, DownloadFlow, signed_in_core_peer);

}  // namespace
