// The download scenarios against the local stand-in of the service: a
// scripted "orlo_core" signs in and asks the service for listings and
// download addresses as the real one does; the local copies are compared with
// the service's stored bytes.
#include "download_flow.h"
#include "local_service/local_service.h"
#include "runtime/settings.h"
#include "service_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include "messages/orlo_core.h"
#include "test_io.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::free_port;

namespace {

// Plays the service side of the shared download scenarios: the engine's requests for listings and
// download links become calls on the local service under one signed-in session, and the scenario's
// checks read the service's stored bytes and use its fault and request controls.
class service_peer : public download_peer {
public:
    // Every peer uses the one shared service; the client reseeds it with the scenario seed before
    // signing in as "downloader", and a failed login leaves an empty token that prepare() rejects.
    service_peer() {
        service_ = &service_test::shared_service();
        client_ = std::make_unique<service_test::client>(*service_);
        client_->reseed(download_flow_seed());
        session_ = std::make_unique<service_test::session>(client_->login("downloader", "downloader-pass"));
    }

    // Points the client settings at the local service's CA file so the engine's TLS connections to
    // it can be verified; the path argument is not used.
    void prepare(const fs::path&) override {
        ASSERT_TRUE(service_->running());
        ASSERT_FALSE(session_->token.empty());
        client_settings s;
        s.ca_file = service_->ca_file();
        set_settings(s);
    }

    // The reply copies user_data so the engine can match it to its request, and maps the service's
    // code, message and data onto the param's code, msg and data. Any other message gets no reply
    // at all.
    std::optional<Json::Value> answer(const Json::Value& m) override {
        std::string msg = m["msg"].asString();
        Json::Value reply;
        reply["msg"] = msg + "_response";
        reply["user_data"] = m["user_data"];
        Json::Value r;
        if (msg == orlo_core_msg::query_download_url) {
            std::string id = m["param"]["res_id"].asString();
            r = call("/fs/download/file/url", {{"file_ids", id}, {"dir_ids", ""}});
            std::string url = r["data"]["url"].asString();
            if (id == expired_id_ && !url.empty()) {
                // The link expires before the engine uses it.
                Json::Value fault;
                fault["path"] = url.substr(url.find('/', 8));
                fault["status"] = 403;
                fault["times"] = -1;
                client_->control("faults", fault);
            }
        } else if (msg == orlo_core_msg::enum_remote_files) {
            const Json::Value& p = m["param"];
            // Each listing parameter goes as a string query pair, with the numbers passed through
            // std::to_string.
            r = call("/fs/dir/resources", {{"parent_id", p["parent_id"].asString()},
                                           {"page", std::to_string(p["page"].asUInt())},
                                           {"limit", std::to_string(p["limit"].asInt())},
                                           {"order", p["order"].asString()},
                                           {"desc", std::to_string(p["desc"].asInt())},
                                           {"model", std::to_string(p["model"].asInt())}});
        } else {
            return std::nullopt;
        }
        reply["param"]["code"] = r["code"];
        reply["param"]["msg"] = r["message"];
        reply["param"]["data"] = r["data"];
        return reply;
    }

    std::string id_of(const std::string& name) override {
        std::string id;
        // Asked up to three times until an id comes back; the result is empty when none does.
        for (int attempt = 0; attempt < 3 && id.empty(); ++attempt)
            id = client_->find("downloader", name)["resourceId"].asString();
        return id;
    }
    std::string stored(const std::string& id) override {
        // Reads the stored bytes through the service's control endpoint. The result is an empty
        // string when the request itself fails.
        auto r = client_->connect()->Get(("/__control/content?passport=downloader&id=" + id).c_str());
        return r ? r->body : std::string();
    }
    std::string missing_id() override { return "99999999"; }
    void expire(const std::string& id) override { expired_id_ = id; }
    int engine_port() override { return free_port(); }
    void listing_faults(const std::vector<Json::Value>& faults) override {
        // Clearing every fault first makes each call replace the earlier set, including a fault
        // installed by expire().
        client_->connect()->Delete("/__control/faults");
        for (Json::Value fault : faults) {
            fault["path"] = "/fs/dir/resources";
            client_->control("faults", fault);
        }
    }
    size_t listing_requests() override {
        // The number of listing requests the service has logged.
        return client_->control_get("requests?path=/fs/dir/resources")["requests"].size();
    }
    int held_listings() override { return client_->control_get("faults")["held"].asInt(); }
    void release_listings() override { client_->control("faults/release", Json::Value(Json::objectValue)); }

private:
    // The helper keeps one connection per thread; the first call after the
    // service closed an idle one fails, and a second one connects anew.
    Json::Value call(const std::string& path, const service_test::pairs& p) {
        Json::Value r;
        for (int attempt = 0; attempt < 3 && json_get_string(r, "code").empty(); ++attempt)
            r = client_->call(*session_, path, p);
        return r;
    }

    local_service::service* service_ = nullptr;
    std::unique_ptr<service_test::client> client_;
    std::unique_ptr<service_test::session> session_;
    std::string expired_id_;
};

// Runs every DownloadFlow scenario against this peer.
INSTANTIATE_TYPED_TEST_SUITE_P(LocalService, DownloadFlow, service_peer);

}  // namespace
