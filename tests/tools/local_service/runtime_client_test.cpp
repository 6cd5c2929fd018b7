// The client's own HTTP layer against the service: the settings file the
// service writes is all it needs to sign in, list and download over verified TLS.
#include "runtime/http_client.h"
#include "runtime/md5.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "service_client.h"
#include "test_seed.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sstream>

namespace service_test {
namespace {

// Returns a null value when the text is not JSON; the parse error is dropped, and callers then
// read empty fields.
Json::Value parse_text(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::istringstream in(text);
    std::string e;
    Json::parseFromStream(b, in, &v, &e);
    return v;
}

TEST(runtime_client, signs_in_lists_and_downloads_with_the_written_settings) {
    // libcurl is set up before any http_client is used and cleaned up at the end of the test.
    curl_global_init(CURL_GLOBAL_ALL);
    local_service::service& svc = shared_service();
    // A temporary client resets the shared service to test_seed before signing in.
    client(svc).reseed(test_seed);
    client_settings conf;
    {
        // What the client reads at start: the settings file the service wrote.
        Json::Value written = parse_text(svc.settings_json());
        conf.api_host = written["api_host"].asString();
        conf.app_id = written["app_id"].asString();
        conf.app_key = written["app_key"].asString();
        conf.ca_file = written["ca_file"].asString();
        conf.client_token = written["client_token"].asString();
    }
    set_settings(conf);

    std::string ts = timestamp();
    // The sign covers the unencoded values in key order ("Linux 6" with its space), while the body
    // below url-encodes them; the MD5 hex of the password needs no encoding.
    std::string sign_text = "app_id=" + conf.app_id +
                            "&org_channel=pc&passport=alice&password=" + md5_string("alice-pass") +
                            "&platform=Linux 6&timestamp=" + ts;
    std::string body = "app_id=" + url_encode(conf.app_id) +
                       "&org_channel=pc&passport=alice&password=" + md5_string("alice-pass") +
                       "&platform=" + url_encode("Linux 6") + "&timestamp=" + ts +
                       "&sign=" + md5_string(sign_text + conf.app_key);
    std::string answer;
    http_client login;
    ASSERT_EQ(login.post(conf.api_host + "/loginServer/login", body, answer), http_client::ok);
    Json::Value data = parse_text(answer)["data"];
    ASSERT_FALSE(data["token"].asString().empty()) << answer;

    // The same pairs, in the same order, as client::auth_pairs.
    std::string auth = "app_id=" + url_encode(conf.app_id) +
                       "&org_channel=pc&platform=" + url_encode("Linux 6") +
                       "&access_token=" + url_encode(data["token"].asString()) +
                       "&open_id=" + url_encode(data["open_id"].asString()) +
                       "&user_id=" + std::to_string(data["user_id"].asInt64());
    http_client info;
    ASSERT_EQ(info.post(conf.api_host + "/user/get", auth, answer), http_client::ok);
    std::string root = parse_text(answer)["data"]["rootDirId"].asString();
    http_client listing;
    ASSERT_EQ(listing.post(conf.api_host + "/fs/dir/resources",
                           auth + "&parent_id=" + url_encode(root) +
                               "&page=1&limit=50&order=updateTime&desc=1&model=1",
                           answer),
              http_client::ok);
    Json::Value page = parse_text(answer);
    ASSERT_EQ(page["code"].asString(), "10200") << answer;

    std::string movie;
    for (const auto& it : page["data"]["data"])
        if (it["name"].asString() == "song.mp3") movie = it["resourceId"].asString();
    http_client url_call;
    ASSERT_EQ(url_call.post(conf.api_host + "/fs/download/file/url",
                            auth + "&file_ids=" + movie + "&dir_ids=", answer),
              http_client::ok);
    std::string url = parse_text(answer)["data"]["url"].asString();
    std::string bytes;
    http_client download;
    ASSERT_EQ(download.download(url, http_write_to_string, &bytes), http_client::ok);
    // The seeded song.mp3 is expected to download as exactly 1000 bytes.
    EXPECT_EQ(bytes.size(), 1000u);
    curl_global_cleanup();
}

}  // namespace
}  // namespace service_test
