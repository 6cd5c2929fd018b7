// orlo_core's account, listing, item and transfer messages against the local
// service over HTTPS: what each request carries (read back from the service's
// request log), what each reply holds, and what the listing cache keeps.
#include "api/orlo_core.h"
#include "api_test_support.h"
#include "local_service/local_service.h"
#include "messages/orlo_core.h"
#include "runtime/md5.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "service_test_support.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

using namespace std::chrono_literals;

// One user, 601, with a tree. Docs holds two files and an empty Sub. Many holds five files whose
// texts grow by one byte each. The tree also holds a picture, a recycled file and a hidden folder,
// and "collect" and "viewed" flags mark some items. Tests look ids up by name after each seed and
// never hard-code them.
const char* kSeed = R"({
  "app_id": "0123456789abcdef0123456789abcdef",
  "app_key": "dGYscV21XEm9efPie0QihasjPR2jRAvnMGEtUOH=",
  "users": [{
    "user_id": 601, "passport": "alice", "password": "pw-alice", "l2_password": "123456",
    "tree": [
      {"name": "Docs", "children": [
        {"name": "a.txt", "text": "alpha"},
        {"name": "b.txt", "text": "beta", "collect": true, "viewed": true},
        {"name": "Sub", "children": []}
      ]},
      {"name": "Many", "children": [
        {"name": "m1.txt", "text": "1"}, {"name": "m2.txt", "text": "22"}, {"name": "m3.txt", "text": "333"},
        {"name": "m4.txt", "text": "4444"}, {"name": "m5.txt", "text": "55555"}
      ]},
      {"name": "pic.png", "png": {"width": 8, "height": 8, "color": "#336699"}, "viewed": true},
      {"name": "gone.txt", "text": "old", "recycled": true},
      {"name": "私密", "hidden": true, "children": [{"name": "s.txt", "text": "s"}]}
    ]
  }]
})";

// One service for the whole binary; each test gets a fresh orlo_core.
service_environment* const env = static_cast<service_environment*>(
    ::testing::AddGlobalTestEnvironment(new service_environment("api_storage_it", kSeed)));

// Parses the control endpoint's reply, so callers index into it directly.
Json::Value control(const std::string& method, const std::string& path, const std::string& body = "{}") {
    return env->control(method, path, body);
}

Json::Value obj(const std::string& text) {
    return json_parse(text);
}

// A signed-in user with a fresh tree and a fresh orlo_core for every test.
// Handlers run through on_message on the test thread, so all replies of a
// message are queued when it returns.
class StorageIntegration : public ::testing::Test {
protected:
    // Every test starts signed in with the seeded tree. It logs in, hands the login data to the
    // core through set_auth, records the auth prefix, and maps each item name to its id.
    void SetUp() override {
        // Reseeding before each test undoes the renames, moves and deletions earlier tests made.
        control("POST", "/__control/seed", kSeed);
        // Clears any faults left behind, including those of a test that failed midway.
        control("DELETE", "/__control/faults");
        core = std::make_unique<orlo_core>();
        Json::Value login;
        login["username"] = "alice";
        // The login sends the MD5 hex of the password after its conversion to ANSI bytes.
        login["password"] = md5_string(utf8_to_ansi("pw-alice"));
        const Json::Value reply = run_json(orlo_core_msg::account_login, login);
        ASSERT_EQ(reply["param"]["code"], "10200") << reply;
        // From here on, the core's requests carry the credentials that came in the login reply's
        // data.
        core->on_message(message_text(orlo_core_msg::set_auth, reply["param"]["data"], inbox.name()));
        // Every request body is expected to start with exactly this text, and the cases compare
        // each body against it followed by their own pairs.
        auth = core->requests().auth_text(core->credentials());

        const Json::Value tree = control("GET", "/__control/tree?passport=alice");
        ids["{root}"] = tree["root_id"].asString();
        for (const auto& item : tree["items"])
            ids["{" + item["name"].asString() + "}"] = item["resourceId"].asString();
        ids["{h}"] = md5_string("content");
    }

    // Replaces every {name} with that item's id.
    std::string fill(std::string text) const {
        // Each name is replaced wherever it occurs. The search resumes right after the inserted
        // id, so an id is never rescanned. For example, with Docs at id 42, "&parent_id={Docs}"
        // becomes "&parent_id=42".
        for (const auto& [name, id] : ids) {
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + id.size()))
                text.replace(at, name.size(), id);
        }
        return text;
    }

    // Handles one message; its first reply, null when none.
    Json::Value run_json(const std::string& msg, const Json::Value& param,
                         const Json::Value& user_data = {}) {
        // Handlers run on this thread, so by the time on_message returns the reply is already in
        // the inbox; take gives null when there was none.
        core->on_message(message_text(msg, param, inbox.name(), user_data));
        return inbox.take();
    }
    Json::Value run(const std::string& msg, const std::string& param, const std::string& user_data = "") {
        // An empty user_data string sends a null user_data, not an empty object.
        return run_json(msg, obj(fill(param)), user_data.empty() ? Json::Value() : obj(fill(user_data)));
    }

    // The service's log: the requests after mark, of one path when given.
    uint64_t mark() { return control("GET", "/__control/requests?path=/none")["last"].asUInt64(); }
    Json::Value sent(uint64_t since, const std::string& path = "") {
        // With a path, only that path's requests come back. This lets a test count one endpoint
        // while other calls happen.
        return control("GET", "/__control/requests?since=" + std::to_string(since) +
                                  (path.empty() ? "" : "&path=" + path))["requests"];
    }

    // The body names a path plus what to do to its next requests: a code and message, an HTTP
    // status, a delay, and how many times.
    void fault(const std::string& body) { control("POST", "/__control/faults", body); }

    // at throws for an unknown name, so a mistyped name fails the test instead of filling in an
    // empty id.
    std::string id(const std::string& name) { return ids.at("{" + name + "}"); }

    // Replies are addressed to this inbox by its name.
    test_inbox inbox{"storage_it_inbox"};
    std::unique_ptr<orlo_core> core;
    std::string auth;
    std::map<std::string, std::string> ids;
};

}  // namespace

// Each message once, in an order that keeps the tree valid for the next: the
// body is the auth pairs and then exactly the pairs given, the reply carries
// the service's answer and the request's user_data.
TEST_F(StorageIntegration, EveryMessageSendsItsPairsAndRepliesWithTheAnswer) {
    // Each case gives the message, its param and user_data with {name} placeholders, the path the
    // service must see, the pairs expected after the auth text, and the reply message.
    const struct {
        const char* msg;
        const char* param;
        const char* user_data;
        const char* path;
        const char* pairs;
        const char* reply;
    } cases[] = {
        {orlo_core_msg::get_user_info, "{}", R"({"k":1})", "/user/get", "",
         orlo_core_msg::get_user_info_response},
        {orlo_core_msg::check_user_l2, "null", R"({"operate":"find_l2_pswd"})", "/user/hideInfo", "",
         orlo_core_msg::check_user_l2_response},
        {orlo_core_msg::get_user_quota, "{}", "", "/quota/user/get", "",
         orlo_core_msg::get_user_quota_response},
        {orlo_core_msg::get_resource_info, R"({"res_id":"{a.txt}","res_type":"file"})", "", "/fs/fileInfo",
         "&file_id={a.txt}", orlo_core_msg::get_resource_info_response},
        {orlo_core_msg::get_resource_info, R"({"res_id":"{Docs}","res_type":"folder"})", "", "/fs/dir/info",
         "&dir_id={Docs}", orlo_core_msg::get_resource_info_response},
        {orlo_core_msg::enum_remote_files,
         R"({"parent_id":"{Docs}","page":1,"limit":50,"order":"name","desc":0,"model":1})",
         R"({"type":"all","parent_id":"{Docs}"})", "/fs/dir/resources",
         "&parent_id={Docs}&page=1&limit=50&order=name&desc=0&model=1",
         orlo_core_msg::enum_remote_files_response},
        {orlo_core_msg::enum_remote_files,
         R"({"parent_id":"{root}","page":1,"limit":50,"order":"createTime","desc":1,"model":1})",
         R"({"type":"folders","parent_id":"{root}"})", "/fs/dir/list", "&parent_id={root}&page=1&limit=50",
         orlo_core_msg::enum_remote_files_response},
        {orlo_core_msg::flush_remote_files,
         R"({"parent_id":"{Many}","page":7,"limit":2,"order":"name","desc":1,"model":1})", "",
         "/fs/dir/resources", "&parent_id={Many}&page=1&limit=2&order=name&desc=1&model=1",
         orlo_core_msg::flush_remote_files_response},
        {orlo_core_msg::enum_remote_files_by_type,
         R"({"page":1,"limit":50,"parent_id":"","type":1,"order":"updateTime","desc":1,"model":1,)"
         R"("snap_begin_time":"","snap_end_time":""})",
         R"({"show_type":1})", "/fs/resource/type/list",
         "&page=1&limit=50&parent_id=&type=1&order=updateTime&desc=1&model=1&snap_begin_time=&snap_end_time=",
         orlo_core_msg::enum_remote_files_by_type_response},
        {orlo_core_msg::flush_remote_files_by_type,
         R"({"limit":50,"parent_id":"{Docs}","type":2,"order":"name","desc":0})", "",
         "/fs/resource/type/list",
         "&page=1&limit=50&parent_id={Docs}&type=2&order=name&desc=0&model=0&snap_begin_time=&snap_end_time=",
         orlo_core_msg::flush_remote_files_by_type_response},
        {orlo_core_msg::search_resource, R"({"name":"文 件","page":1,"limit":50,"order":"name","desc":0})",
         "", "/fs/search/resources", "&name=%E6%96%87%20%E4%BB%B6&page=1&limit=50&order=name&desc=0",
         orlo_core_msg::search_resource_response},
        {orlo_core_msg::show_private, R"({"hidden":1,"l2_password":"e10adc3949ba59abbe56e057f20f883e"})", "",
         "/user/fileHide", "&l2_pwd=e10adc3949ba59abbe56e057f20f883e&hidden=1",
         orlo_core_msg::show_private_response},
        {orlo_core_msg::enum_remote_favorite, R"({"page":1,"limit":50,"order":"name","desc":0,"model":1})",
         R"({"show_type":9})", "/fs/collect/list", "&page=1&limit=50&order=name&desc=0&model=1",
         orlo_core_msg::enum_remote_favorite_response},
        {orlo_core_msg::flush_remote_favorite, R"({"limit":50,"order":"name","desc":1,"model":1})", "",
         "/fs/collect/list", "&page=1&limit=50&order=name&desc=1&model=1",
         orlo_core_msg::flush_remote_favorite_response},
        {orlo_core_msg::enum_remote_history, R"({"page":1,"limit":50})", "", "/fs/recentView/list",
         "&page=1&limit=50", orlo_core_msg::enum_remote_history_response},
        {orlo_core_msg::flush_remote_history, R"({"limit":30})", "", "/fs/recentView/list",
         "&page=1&limit=30", orlo_core_msg::flush_remote_history_response},
        {orlo_core_msg::enum_remote_recycle, R"({"page":1,"limit":50,"order":"name","desc":0})", "",
         "/fs/recycle/list", "&page=1&limit=50&order=name&desc=0",
         orlo_core_msg::enum_remote_recycle_response},
        {orlo_core_msg::flush_remote_recycle, R"({"limit":50,"order":"name","desc":1})", "",
         "/fs/recycle/list", "&page=1&limit=50&order=name&desc=1",
         orlo_core_msg::flush_remote_recycle_response},
        {orlo_core_msg::new_directory, R"({"dir_name":"新 建","parent_id":"{Docs}","conflict_check":true})",
         "", "/fs/mkdir", "&parent_id={Docs}&name=%E6%96%B0%20%E5%BB%BA&conflictCheck=true",
         orlo_core_msg::new_directory_response},
        {orlo_core_msg::new_directory, R"({"dir_name":"x&y=z","parent_id":"{Docs}","conflict_check":1})", "",
         "/fs/mkdir", "&parent_id={Docs}&name=x%26y%3Dz", orlo_core_msg::new_directory_response},
        {orlo_core_msg::rename, R"({"res_id":"{a.txt}","res_name":"a2.txt","res_type":"file"})", "",
         "/fs/rename", "&resource_id={a.txt}&name=a2.txt&type=2", orlo_core_msg::rename_response},
        {orlo_core_msg::rename, R"({"res_id":"{Sub}","res_name":"Sub2","res_type":"folder"})", "",
         "/fs/rename", "&resource_id={Sub}&name=Sub2&type=1", orlo_core_msg::rename_response},
        {orlo_core_msg::copy, R"({"files":["{a.txt}"],"folders":["{Sub}"],"parent_id":"{Many}"})",
         R"({"op":"copy"})", "/fs/copy", "&parent_id={Many}&file_ids={a.txt}&dir_ids={Sub}",
         orlo_core_msg::copy_items_response},
        {orlo_core_msg::move, R"({"files":["{m1.txt}",7,"{m2.txt}"],"parent_id":"{Docs}"})",
         R"({"files":[{"res_id":"m"}]})", "/fs/remove",
         "&parent_id={Docs}&file_ids={m1.txt}%2C{m2.txt}&dir_ids=", orlo_core_msg::move_items_response},
        {orlo_core_msg::hide_items, R"({"files":["{b.txt}"],"hidden":1})", "", "/fs/fileHide",
         "&file_ids={b.txt}&dir_ids=&hidden=1", orlo_core_msg::hide_items_response},
        {orlo_core_msg::favorite_items, R"({"files":["{a.txt}"],"favorite":1})", "", "/fs/collect/add",
         "&file_ids={a.txt}&dir_ids=", orlo_core_msg::favorite_items_response},
        {orlo_core_msg::favorite_items, R"({"folders":["{Docs}"],"files":["{a.txt}"],"favorite":0})", "",
         "/fs/collect/cancel", "&file_ids={a.txt}&dir_ids={Docs}", orlo_core_msg::favorite_items_response},
        {orlo_core_msg::delete_history_items, R"({"files":["{pic.png}"]})", "", "/fs/recentView/cancel",
         "&file_ids={pic.png}", orlo_core_msg::delete_history_items_response},
        {orlo_core_msg::clear_history, "null", "", "/fs/recentView/cancelAll", "",
         orlo_core_msg::clear_history_response},
        {orlo_core_msg::delete_items, R"({"files":["{m3.txt}"],"folders":["{Sub}"]})", "",
         "/fs/resource/delete", "&file_ids={m3.txt}&dir_ids={Sub}", orlo_core_msg::delete_items_response},
        {orlo_core_msg::recovery_recycle_items,
         R"({"files":["{m3.txt}"],"folders":["{Sub}"],"parent_id":"{Many}"})", "", "/fs/recycle/restore",
         "&parent_id={Many}&resource_ids={m3.txt}%2C{Sub}", orlo_core_msg::recovery_recycle_items_response},
        {orlo_core_msg::delete_recycle_items, R"({"files":["{gone.txt}"]})", "", "/fs/recycle/delete",
         "&file_ids={gone.txt}&dir_ids=", orlo_core_msg::delete_recycle_items_response},
        {orlo_core_msg::clear_recycle, "{}", "", "/fs/recycle/clean", "",
         orlo_core_msg::clear_recycle_response},
        {orlo_core_msg::query_download_url, R"({"res_id":"{m4.txt}"})", R"({"res_id":"{m4.txt}"})",
         "/fs/download/file/url", "&file_ids={m4.txt}&dir_ids=", orlo_core_msg::query_download_url_response},
        {orlo_core_msg::pre_upload_small_file,
         R"({"res_local_path":"/tmp/x","res_remote_path":"{Docs}","res_name":"新 文件.txt","res_size":7.0,)"
         R"("res_hash":"{h}","res_sample_hash":"{h}"})",
         "", "/cfi/fs/upload/v2/initialize",
         "&parent_id={Docs}&name=%E6%96%B0%20%E6%96%87%E4%BB%B6.txt&size=7&hash={h}&sampleMd5={h}&model=0",
         orlo_core_msg::pre_upload_small_file_response},
        {orlo_core_msg::pre_upload_large_file,
         R"({"res_remote_path":"{Docs}","res_name":"big.bin","res_size":1048576.0})", "",
         "/fs/upload/initialize/init", "&parent_id={Docs}&name=big.bin&size=1048576&model=0",
         orlo_core_msg::pre_upload_large_file_response},
    };
    // Among the cases: a flush sends page=1 whatever page it was given (7 here), and a
    // folders-only listing sends just parent_id, page and limit. A conflict_check of 1 rather than
    // true leaves conflictCheck out. The non-string 7 in move's files is skipped, and the ids are
    // joined with an encoded comma. Rename sends type 2 for a file and 1 for a folder, favorite 0
    // goes to the cancel path, and a space in a name travels as %20.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.msg) + " " + c.param);
        // Marking before each message lets the log hold only that message's request.
        const uint64_t since = mark();
        const Json::Value reply = run(c.msg, c.param, c.user_data);
        const Json::Value log = sent(since);
        // Exactly one request means no retry and no extra call.
        ASSERT_EQ(log.size(), 1u) << log;
        EXPECT_EQ(log[0]["path"], c.path);
        // The whole body is compared, so the order of the pairs is checked too.
        EXPECT_EQ(log[0]["body"], auth + fill(c.pairs));
        EXPECT_EQ(reply["msg"], c.reply);
        EXPECT_EQ(reply["param"]["code"], "10200") << reply;
        // The code in the reply is the one the service logged, so it passes through unchanged.
        EXPECT_EQ(reply["param"]["code"], log[0]["reply_code"]);
        EXPECT_TRUE(reply["param"]["data"].isObject()) << reply;
        // An empty user_data in a case means none was sent, and then the reply's user_data must be
        // null.
        EXPECT_EQ(reply["user_data"], *c.user_data ? obj(fill(c.user_data)) : Json::Value());
        // A second take returning null shows each message gives exactly one reply.
        EXPECT_TRUE(inbox.take().isNull()) << "one reply only";
    }
}

// The transfer engine's instant-upload and completion calls use the ids the
// pre-upload handed out; sizes come as reals and travel as whole numbers.
TEST_F(StorageIntegration, UploadCallsCarryTheTicketAndTheFullSize) {
    // The pre-upload hands out fileSid and fileUid. They go into the id map so that fill puts them
    // into the later params and expected bodies.
    Json::Value reply = run(orlo_core_msg::pre_upload_large_file,
                            R"({"res_remote_path":"{Docs}","res_name":"n.bin","res_size":5.0})");
    ASSERT_EQ(reply["param"]["code"], "10200") << reply;
    const std::string sid = reply["param"]["data"]["fileSid"].asString();
    const std::string uid = reply["param"]["data"]["fileUid"].asString();
    ids["{sid}"] = sid;
    ids["{uid}"] = uid;
    // The hash of five bytes, matching the res_size of 5 used below.
    ids["{h5}"] = md5_string("12345");

    uint64_t since = mark();
    reply = run(orlo_core_msg::fast_upload,
                R"({"res_remote_path":"{Docs}","res_name":"n.bin","res_size":5.0,"res_file_sid":"{sid}",)"
                R"("res_file_uid":"{uid}","res_hash":"{h5}","res_sample_hash":"{h5}"})",
                R"({"task":3})");
    // The path filter picks this call out of the log.
    Json::Value log = sent(since, "/cfi/fs/upload/v2/initialize/upt");
    ASSERT_EQ(log.size(), 1u);
    // The real 5.0 travels as "5", and the body adds model=0, which the param did not give.
    EXPECT_EQ(log[0]["body"],
              auth + fill("&parent_id={Docs}&name=n.bin&size=5&file_sid={sid}&file_uid={uid}&hash={h5}"
                          "&sampleMd5={h5}&model=0"));
    EXPECT_EQ(reply["msg"], orlo_core_msg::fast_upload_response);
    EXPECT_EQ(reply["param"]["code"], "10200") << reply;
    EXPECT_EQ(reply["user_data"], obj(R"({"task":3})"));

    // No block was sent: the service refuses the completion with its own code,
    // which passes through; the size above 4 GiB is written in full.
    since = mark();
    // 5000000000 is above 4294967296, yet it must be written in full, not wrapped to 32 bits. The
    // space in "n 1.bin" becomes %20, and the "+" in "a+b" becomes %2B so it is not read as a
    // space.
    reply =
        run(orlo_core_msg::upload_complete,
            R"({"parent_id":"{Docs}","file_name":"n 1.bin","file_uid":"{uid}","file_sid":"{sid}",)"
            R"("file_size":5000000000.0,"server_code":"a+b","res_hash":"{h5}","res_sample_hash":"{h5}"})");
    log = sent(since, "/cfi/fs/upload/v2/complete");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["body"],
              auth + fill("&parent_id={Docs}&name=n%201.bin&file_uid={uid}&file_sid={sid}&hash={h5}"
                          "&sampleMd5={h5}&size=5000000000&server_code=a%2Bb"));
    EXPECT_EQ(reply["msg"], orlo_core_msg::upload_complete_response);
    // Whatever code the service gave is passed on, and it is neither the success code nor the
    // 60000 the client uses for failed exchanges.
    EXPECT_EQ(reply["param"]["code"], log[0]["reply_code"]);
    EXPECT_NE(reply["param"]["code"], "10200");
    EXPECT_NE(reply["param"]["code"], "60000");
}

TEST_F(StorageIntegration, CachedPagesAreAnsweredWithoutAnExchange) {
    // One case for each listing that has a cache key, with the endpoint used to count its
    // requests.
    const struct {
        const char* msg;
        const char* param;
        const char* user_data;
        const char* path;
    } cases[] = {
        {orlo_core_msg::enum_remote_files,
         R"({"parent_id":"{Docs}","page":1,"limit":50,"order":"name","desc":0,"model":1})",
         R"({"type":"all"})", "/fs/dir/resources"},
        {orlo_core_msg::enum_remote_files_by_type, R"({"page":1,"limit":50,"type":1,"order":"name"})", "",
         "/fs/resource/type/list"},
        {orlo_core_msg::enum_remote_favorite, R"({"page":1,"limit":50,"order":"name"})", "",
         "/fs/collect/list"},
        {orlo_core_msg::enum_remote_history, R"({"page":1,"limit":50})", "", "/fs/recentView/list"},
        {orlo_core_msg::enum_remote_recycle, R"({"page":1,"limit":50,"order":"name"})", "",
         "/fs/recycle/list"},
    };
    // The first run fetches and stores the page. The identical second run gets the same param with
    // no new request on that path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        const uint64_t since = mark();
        const Json::Value first = run(c.msg, c.param, c.user_data);
        ASSERT_EQ(first["param"]["code"], "10200") << first;
        const Json::Value again = run(c.msg, c.param, c.user_data);
        EXPECT_EQ(again["param"], first["param"]);
        EXPECT_EQ(sent(since, c.path).size(), 1u);
    }

    // The type view's key is the type alone: another folder, order or time
    // bound shares the pages.
    uint64_t since = mark();
    // Page 1 of type 1 is already stored, so this request, with a different folder, limit, order
    // and time bound, sends nothing at all.
    run(orlo_core_msg::enum_remote_files_by_type,
        R"({"page":1,"limit":10,"type":1,"parent_id":"{Docs}","order":"size","snap_begin_time":"2020-01-01"})");
    EXPECT_EQ(sent(since).size(), 0u);

    // Types without a key, a page 0 and "use_cache" false are fetched every
    // time and never stored; a later request with the cache then fetches too.
    since = mark();
    // Each request is run twice, and each run fetches, giving two requests per path below.
    for (int i = 0; i < 2; ++i) {
        run(orlo_core_msg::enum_remote_files_by_type, R"({"page":1,"limit":50,"type":5})");
        run(orlo_core_msg::enum_remote_files, R"({"parent_id":"{Many}","page":1,"limit":50,"model":1})",
            R"({"type":"all","use_cache":false})");
        run(orlo_core_msg::enum_remote_favorite, R"({"page":0,"limit":50})");
    }
    EXPECT_EQ(sent(since, "/fs/resource/type/list").size(), 2u);
    EXPECT_EQ(sent(since, "/fs/dir/resources").size(), 2u);
    EXPECT_EQ(sent(since, "/fs/collect/list").size(), 2u);
    // The "use_cache" false runs stored nothing, so this cached request still has to fetch, making
    // three.
    run(orlo_core_msg::enum_remote_files, R"({"parent_id":"{Many}","page":1,"limit":50,"model":1})",
        R"({"type":"all"})");
    EXPECT_EQ(sent(since, "/fs/dir/resources").size(), 3u);
    // Nothing was ever stored under the empty key, whatever the keyless type requests did.
    EXPECT_EQ(core->file_cache().page_count(""), 0u);
    // The page 0 favourite requests left the placeholder in slot 0 untouched.
    EXPECT_EQ(core->file_cache().get_page("favorite", 0), obj(R"({"used":"place_holder"})"));

    // A wild page number is fetched and answered but allocates nothing.
    const Json::Value wild = run(orlo_core_msg::enum_remote_favorite, R"({"page":4294967295,"limit":50})");
    EXPECT_EQ(wild["msg"], orlo_core_msg::enum_remote_favorite_response);
    EXPECT_EQ(core->file_cache().page_count("favorite"), 2u);
}

// Folder and type pages are kept only on "10200"; favourite, history and
// recycle pages whatever the service's code.
TEST_F(StorageIntegration, StoreRulesFollowTheAnswersCode) {
    // Each case marks whether a page carrying a service code other than the success code is kept.
    const struct {
        const char* msg;
        const char* param;
        const char* user_data;
        const char* path;
        bool kept;
    } cases[] = {
        {orlo_core_msg::enum_remote_files, R"({"parent_id":"{Docs}","page":1,"limit":50})",
         R"({"type":"all"})", "/fs/dir/resources", false},
        {orlo_core_msg::enum_remote_files_by_type, R"({"page":1,"limit":50,"type":3})", "",
         "/fs/resource/type/list", false},
        {orlo_core_msg::enum_remote_favorite, R"({"page":1,"limit":50})", "", "/fs/collect/list", true},
        {orlo_core_msg::enum_remote_history, R"({"page":1,"limit":50})", "", "/fs/recentView/list", true},
        {orlo_core_msg::enum_remote_recycle, R"({"page":1,"limit":50})", "", "/fs/recycle/list", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        // This fault makes the service answer with its own code and message. The reply passes both
        // on, the message under "msg", with null data.
        fault(std::string(R"({"path":")") + c.path + R"(","code":"30603","message":"不存在"})");
        const uint64_t since = mark();
        const Json::Value first = run(c.msg, c.param, c.user_data);
        EXPECT_EQ(first["param"], obj(R"({"code":"30603","msg":"不存在","data":null})"));
        // A kept page is answered from the cache with the same code. The others are fetched again,
        // and the fault covered only the first request, so the second answer is a success.
        const Json::Value again = run(c.msg, c.param, c.user_data);
        EXPECT_EQ(sent(since, c.path).size(), c.kept ? 1u : 2u);
        EXPECT_EQ(again["param"]["code"], c.kept ? "30603" : "10200");

        // A failed exchange is never kept.
        fault(std::string(R"({"path":")") + c.path + R"(","status":500,"times":5})");
        // Clearing first ensures a page in the cache can only have come from the failed exchange.
        core->file_cache().clear();
        EXPECT_EQ(run(c.msg, c.param, c.user_data)["param"]["code"], "60000");
        // Sums every key the five cases could store under, so a page kept anywhere makes the total
        // nonzero.
        EXPECT_EQ(core->file_cache().page_count("favorite") + core->file_cache().page_count("history") +
                      core->file_cache().page_count("recycle") + core->file_cache().page_count(id("Docs")) +
                      core->file_cache().page_count("video"),
                  0u);
    }
}

TEST_F(StorageIntegration, RefreshFetchesEveryCachedPageAndKeepsTheOnesThatCame) {
    const std::string many = id("Many");
    // With a limit of 2 over five files, pages 1 to 3 hold m1 and m2, m3 and m4, and m5 alone.
    const std::string listing =
        R"({"parent_id":"{Many}","page":%d,"limit":2,"order":"name","desc":0,"model":1})";
    for (int page : {1, 2, 3}) {
        char text[200];
        std::snprintf(text, sizeof text, listing.c_str(), page);
        ASSERT_EQ(run(orlo_core_msg::enum_remote_files, text, R"({"type":"all"})")["param"]["code"], "10200");
    }
    // Three stored pages plus the placeholder slot give a length of 4.
    ASSERT_EQ(core->file_cache().page_count(many), 4u);

    // Page 1 passes, page 2 fails in each of its five attempts, page 3 passes.
    fault(R"({"path":"/fs/dir/resources"})");
    fault(R"({"path":"/fs/dir/resources","status":500,"times":5})");
    const uint64_t since = mark();
    // A flush fetches each cached page in turn and sends one reply per page, in page order, each
    // carrying the request's user_data.
    core->on_message(
        message_text(orlo_core_msg::flush_remote_files,
                     obj(fill(R"({"parent_id":"{Many}","limit":2,"order":"name","desc":0,"model":1})")),
                     inbox.name(), obj(R"({"parent_id":"x"})")));
    std::vector<Json::Value> replies;
    // Drains the inbox until it is empty, since a single message can queue several replies.
    for (Json::Value m = inbox.take(); !m.isNull(); m = inbox.take()) replies.push_back(m);
    ASSERT_EQ(replies.size(), 3u);
    for (const auto& r : replies) {
        EXPECT_EQ(r["msg"], orlo_core_msg::flush_remote_files_response);
        EXPECT_EQ(r["user_data"], obj(R"({"parent_id":"x"})"));
    }
    EXPECT_EQ(replies[0]["param"]["code"], "10200");
    // The failed page's reply carries just the code and text, with no data.
    EXPECT_EQ(replies[1]["param"], obj(R"({"code":"60000","msg":"刷新目录失败"})"));
    EXPECT_EQ(replies[2]["param"]["code"], "10200");
    EXPECT_EQ(replies[0]["param"]["data"]["data"][0]["name"], "m1.txt");
    EXPECT_EQ(replies[2]["param"]["data"]["data"][0]["name"], "m5.txt");

    std::vector<std::string> pages;
    for (const auto& e : sent(since, "/fs/dir/resources")) {
        const std::string body = e["body"].asString();
        // Reading one character after "&page=" works because every page here is a single digit.
        pages.push_back(body.substr(body.find("&page=") + 6, 1));
    }
    // Page 2 is asked for five times, and after that the flush goes on to page 3 rather than
    // stopping.
    EXPECT_EQ(pages, (std::vector<std::string>{"1", "2", "2", "2", "2", "2", "3"}));

    // The length stays 4, but page 2's old content is gone: a page whose refresh failed is
    // dropped, not kept stale.
    EXPECT_EQ(core->file_cache().page_count(many), 4u);
    EXPECT_EQ(core->file_cache().get_page(many, 1), replies[0]["param"]);
    EXPECT_TRUE(core->file_cache().get_page(many, 2).isNull());
    EXPECT_EQ(core->file_cache().get_page(many, 3), replies[2]["param"]);

    // The missing page is fetched on its next request; the others are not.
    const uint64_t after = mark();
    for (int page : {1, 2, 3}) {
        char text[200];
        std::snprintf(text, sizeof text, listing.c_str(), page);
        run(orlo_core_msg::enum_remote_files, text, R"({"type":"all"})");
    }
    // Only page 2, whose slot is empty, causes a request.
    EXPECT_EQ(sent(after, "/fs/dir/resources").size(), 1u);
}

TEST_F(StorageIntegration, RefreshFetchesPagesNeverStoredBetweenCachedOnes) {
    const uint64_t since = mark();
    for (int page : {1, 3}) {
        // Pages 1 and 3 are stored, so the key has length 4 with slot 2 never filled.
        run(orlo_core_msg::enum_remote_favorite, "{\"page\":" + std::to_string(page) + ",\"limit\":1}");
    }
    core->on_message(message_text(orlo_core_msg::flush_remote_favorite, obj(R"({"limit":1})"), inbox.name()));
    std::vector<Json::Value> replies;
    for (Json::Value m = inbox.take(); !m.isNull(); m = inbox.take()) replies.push_back(m);
    ASSERT_EQ(replies.size(), 3u);
    // Two requests from the listings and three from the flush: the never-stored page 2 is fetched
    // along with the cached ones.
    EXPECT_EQ(sent(since, "/fs/collect/list").size(), 5u);
    EXPECT_EQ(core->file_cache().page_count("favorite"), 4u);
    EXPECT_FALSE(core->file_cache().get_page("favorite", 2).isNull());
}

// What each item operation leaves in the cache; "copy" keeps everything.
TEST_F(StorageIntegration, ItemOperationsDropTheStalePages) {
    // Two folder keys and four named keys, shown in kept by the letters D, S, i, f, h and r.
    const std::vector<std::string> keys{id("Docs"), id("Sub"), "image", "favorite", "history", "recycle"};
    const struct {
        const char* msg;
        const char* param;
        const char* fault;  // for the operation's path, or empty
        const char* kept;   // keys left, by their first letter: D S i f h r
    } cases[] = {
        {orlo_core_msg::copy, R"({"files":["{a.txt}"],"parent_id":"{Many}"})", "", "DSifhr"},
        {orlo_core_msg::copy, R"({"files":["{a.txt}"],"parent_id":"{Many}"})",
         R"({"path":"/fs/copy","code":"30121"})", "DSifhr"},
        {orlo_core_msg::delete_items, R"({"folders":["{Sub}"]})", "", ""},
        {orlo_core_msg::delete_items, R"({"folders":["{Sub}",7]})",
         R"({"path":"/fs/resource/delete","status":500,"times":5})", "Difhr"},
        {orlo_core_msg::delete_items, R"({"files":[],"folders":[]})", "", "DSifhr"},
        {orlo_core_msg::move, R"({"files":["{a.txt}"],"parent_id":"{Many}"})",
         R"({"path":"/fs/remove","code":"30603"})", ""},
        {orlo_core_msg::move, R"({"folders":["{Sub}"],"parent_id":"{Many}"})",
         R"({"path":"/fs/remove","status":500,"times":5})", "Difhr"},
        {orlo_core_msg::new_directory, R"({"dir_name":"n","parent_id":"{Docs}"})", "", ""},
        {orlo_core_msg::rename, R"({"res_id":"{a.txt}","res_name":"z.txt","res_type":"file"})", "", ""},
        {orlo_core_msg::hide_items, R"({"files":["{a.txt}"],"hidden":1})", "", ""},
        {orlo_core_msg::favorite_items, R"({"files":["{a.txt}"],"favorite":1})", "", ""},
        {orlo_core_msg::favorite_items, R"({"files":["{a.txt}"],"favorite":2})", "", "DSifhr"},
        {orlo_core_msg::favorite_items, R"({"files":["{a.txt}"],"favorite":true})", "", "DSifhr"},
        {orlo_core_msg::delete_history_items, R"({"files":["{pic.png}"]})", "", "DSifr"},
        {orlo_core_msg::clear_history, "null", R"({"path":"/fs/recentView/cancelAll","code":"20003"})",
         "DSifr"},
        {orlo_core_msg::delete_recycle_items, R"({"files":["{gone.txt}"],"folders":["{Sub}"]})",
         R"({"path":"/fs/recycle/delete","code":"30603"})", "Difh"},
        {orlo_core_msg::clear_recycle, "{}", "", "DSifh"},
        {orlo_core_msg::recovery_recycle_items, R"({"files":["{gone.txt}"],"parent_id":"{Docs}"})", "", ""},
        {orlo_core_msg::recovery_recycle_items, R"({"files":[""],"parent_id":"{Docs}"})", "", "DSifhr"},
    };
    const Json::Value page = obj(R"({"code":"10200","msg":"","data":{"data":[]}})");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.msg) + " " + c.param + " " + c.fault);
        // Every key is given page 1 before each case, so kept reflects only this case's operation.
        for (const auto& key : keys) core->file_cache().put_page(key, 1, page);
        if (*c.fault) fault(c.fault);
        const Json::Value reply = run(c.msg, c.param);
        EXPECT_FALSE(reply.isNull());
        std::string kept;
        for (const auto& key : keys) {
            // A key counts as kept while it has any slot; an erased key reads as length 0.
            if (core->file_cache().page_count(key) > 0)
                kept += key == id("Docs") ? 'D' : key == id("Sub") ? 'S' : key[0];
        }
        // Read across the cases: for delete_items and move, an answer with any code drops every
        // key, while a failed exchange drops only the named folder's key. A favorite of 2 or true
        // drops nothing.
        EXPECT_EQ(kept, c.kept);
        // Clearing faults after each case keeps one case's fault from reaching the next.
        control("DELETE", "/__control/faults");
    }
}

// Replies without an exchange, and messages that get no reply at all.
TEST_F(StorageIntegration, NothingToSendAndSilentRequests) {
    const struct {
        const char* msg;
        const char* param;
        const char* user_data;
        const char* param_reply;  // null: no reply at all
    } cases[] = {
        {orlo_core_msg::get_resource_info, R"({"res_id":"{a.txt}","res_type":"dir"})", "",
         R"({"code":"60000","msg":"获取文件（夹）信息失败"})"},
        {orlo_core_msg::enum_remote_files, R"({"parent_id":"{Docs}","page":1})", "", "null"},
        {orlo_core_msg::enum_remote_files, R"({"parent_id":"{Docs}","page":1})", R"({"type":"files"})",
         "null"},
        {orlo_core_msg::delete_items, R"({"files":[],"folders":[1]})", "",
         R"({"code":"60000","msg":"删除文件（夹）失败"})"},
        {orlo_core_msg::move, R"({"files":[""],"parent_id":"{Docs}"})", "",
         R"({"code":"60000","msg":"移动文件（夹）失败"})"},
        {orlo_core_msg::copy, R"({"parent_id":"{Docs}"})", "",
         R"({"code":"60000","msg":"复制文件（夹）失败"})"},
        {orlo_core_msg::hide_items, R"({"hidden":1})", "",
         R"({"code":"60000","msg":"隐藏/显示文件（夹）失败"})"},
        {orlo_core_msg::delete_history_items, R"({"folders":["{Docs}"]})", "",
         R"({"code":"60000","msg":"删除浏览记录失败"})"},
        {orlo_core_msg::delete_recycle_items, R"({"files":"{a.txt}"})", "",
         R"({"code":"60000","msg":"删除回收站文件失败"})"},
        {orlo_core_msg::recovery_recycle_items, R"({"parent_id":"{Docs}"})", "",
         R"({"code":"60000","msg":"恢复回收站文件（夹）失败"})"},
        {orlo_core_msg::query_download_url, R"({"res_id":""})", "", nullptr},
        {orlo_core_msg::query_download_url, R"({"res_id":7})", "", nullptr},
        {orlo_core_msg::query_download_url, R"({"id":"x"})", "", nullptr},
    };
    // A single mark covers all the cases, so the final check shows that none of them sent any
    // request.
    const uint64_t since = mark();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.msg) + " " + c.param);
        const Json::Value reply = run(c.msg, c.param, c.user_data);
        // A null param_reply marks a message that must get no reply at all.
        if (!c.param_reply) {
            EXPECT_TRUE(reply.isNull()) << reply;
            continue;
        }
        ASSERT_FALSE(reply.isNull());
        // For the listings, the string "null" parses to a null param, so a reply comes but carries
        // no page.
        EXPECT_EQ(reply["param"], obj(c.param_reply));
        // Even a reply made without an exchange carries a user_data member.
        EXPECT_TRUE(reply.isMember("user_data"));
    }
    // For each of these messages, an empty object or a null param gives neither a reply nor a
    // request.
    for (const char* guarded : {orlo_core_msg::search_resource,
                                orlo_core_msg::show_private,
                                orlo_core_msg::enum_remote_favorite,
                                orlo_core_msg::flush_remote_favorite,
                                orlo_core_msg::enum_remote_history,
                                orlo_core_msg::flush_remote_history,
                                orlo_core_msg::enum_remote_recycle,
                                orlo_core_msg::flush_remote_recycle,
                                orlo_core_msg::delete_items,
                                orlo_core_msg::new_directory,
                                orlo_core_msg::rename,
                                orlo_core_msg::move,
                                orlo_core_msg::copy,
                                orlo_core_msg::hide_items,
                                orlo_core_msg::favorite_items,
                                orlo_core_msg::delete_history_items,
                                orlo_core_msg::delete_recycle_items,
                                orlo_core_msg::recovery_recycle_items,
                                orlo_core_msg::query_download_url,
                                orlo_core_msg::pre_upload_small_file,
                                orlo_core_msg::pre_upload_large_file,
                                orlo_core_msg::fast_upload,
                                orlo_core_msg::upload_complete}) {
        SCOPED_TRACE(guarded);
        EXPECT_TRUE(run(guarded, "{}").isNull());
        EXPECT_TRUE(run(guarded, "null").isNull());
    }
    EXPECT_EQ(sent(since).size(), 0u) << sent(since);
}

// Failed exchanges reply "60000" with each operation's own text.
TEST_F(StorageIntegration, FailedExchangesReplyTheOperationsText) {
    const struct {
        const char* msg;
        const char* param;
        const char* path;
        const char* text;
    } cases[] = {
        {orlo_core_msg::get_user_info, "{}", "/user/get", "获取用户信息失败"},
        {orlo_core_msg::check_user_l2, "{}", "/user/hideInfo", "获取用户信息失败"},
        {orlo_core_msg::get_user_quota, "{}", "/quota/user/get", "刷新用户空间失败"},
        {orlo_core_msg::enum_remote_files_by_type, R"({"type":1,"page":1})", "/fs/resource/type/list",
         "查询目录失败"},
        {orlo_core_msg::flush_remote_history, R"({"limit":5})", "/fs/recentView/list", "获取浏览历史失败"},
        {orlo_core_msg::flush_remote_recycle, R"({"limit":5})", "/fs/recycle/list", "刷新回收站文件列表失败"},
        {orlo_core_msg::enum_remote_history, R"({"page":1})", "/fs/recentView/list", "获取访问历史失败"},
        {orlo_core_msg::flush_remote_favorite, R"({"limit":5})", "/fs/collect/list", "获取收藏失败"},
        {orlo_core_msg::search_resource, R"({"name":"a"})", "/fs/search/resources", "搜索资源失败"},
        {orlo_core_msg::show_private, R"({"hidden":0})", "/user/fileHide", "显示隐藏文件（夹）失败"},
        {orlo_core_msg::new_directory, R"({"dir_name":"n"})", "/fs/mkdir", "创建目录失败"},
        {orlo_core_msg::rename, R"({"res_id":"x"})", "/fs/rename", "重命名失败"},
        {orlo_core_msg::favorite_items, R"({"files":["x"],"favorite":1})", "/fs/collect/add",
         "添加/取消收藏文件（夹）失败"},
        {orlo_core_msg::clear_history, "{}", "/fs/recentView/cancelAll", "清空浏览记录失败"},
        {orlo_core_msg::clear_recycle, "{}", "/fs/recycle/clean", "清空回收站失败"},
        {orlo_core_msg::query_download_url, R"({"res_id":"x"})", "/fs/download/file/url", "查询下载链接失败"},
        {orlo_core_msg::pre_upload_small_file, R"({"res_name":"x"})", "/cfi/fs/upload/v2/initialize",
         "预上传失败"},
        {orlo_core_msg::pre_upload_large_file, R"({"res_name":"x"})", "/fs/upload/initialize/init",
         "预上传失败"},
        {orlo_core_msg::fast_upload, R"({"res_name":"x"})", "/cfi/fs/upload/v2/initialize/upt", "上传失败"},
        {orlo_core_msg::upload_complete, R"({"file_name":"x"})", "/cfi/fs/upload/v2/complete", "上传失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        // Each operation's failure reply carries the request's user_data.
        fault(std::string(R"({"path":")") + c.path + R"(","status":200})");  // not JSON
        const Json::Value reply = run(c.msg, c.param, R"({"n":1})");
        // The reply holds only code and msg, with no data member.
        EXPECT_EQ(reply["param"], obj(std::string(R"({"code":"60000","msg":")") + c.text + "\"}"));
        EXPECT_EQ(reply["user_data"], obj(R"({"n":1})"));
    }
}

// Through the router, as the login window hands a user over: "set_auth" and
// then a listing, both queued at once.
TEST_F(StorageIntegration, ARequestQueuedAfterSetAuthUsesItsCredentials) {
    // Releasing the core first drops the credentials set in SetUp, so the info request can only
    // succeed with the ones the queued set_auth brings.
    core->on_message(message_text(orlo_core_msg::release_core, Json::Value(), inbox.name()));
    Json::Value login;
    login["username"] = "alice";
    login["password"] = md5_string(utf8_to_ansi("pw-alice"));
    const Json::Value reply = run_json(orlo_core_msg::account_login, login);
    // Both messages are queued through the router under the core's routing name, so the test waits
    // for the reply instead of taking it at once.
    msg_routine_server* router = msg_routine_server::instance();
    router->push_message(orlo_core_msg::routing_name,
                         message_text(orlo_core_msg::set_auth, reply["param"]["data"], inbox.name()));
    router->push_message(orlo_core_msg::routing_name,
                         message_text(orlo_core_msg::get_user_info, Json::Value(), inbox.name()));
    const Json::Value info = inbox.wait();
    EXPECT_EQ(info["msg"], orlo_core_msg::get_user_info_response);
    EXPECT_EQ(info["param"]["code"], "10200") << info;
    // 601 is the seeded user's id, which shows the request carried that user's credentials.
    EXPECT_EQ(info["param"]["data"]["userId"].asInt(), 601);
}

// A folder made by a reply that comes after the client stopped waiting: the
// service got the request once and made the folder once. Sending it again
// would have made "D" and "D(1)".
TEST_F(StorageIntegration, ASlowReplyToANewFolderMakesOneFolder) {
    const uint64_t since = mark();
    // Only the first mkdir is held for 11000 ms. The 60000 reply asserted below shows the client
    // stopped waiting before that.
    fault(R"({"path":"/fs/mkdir","delay_ms":11000,"times":1})");
    const Json::Value reply =
        run(orlo_core_msg::new_directory, R"({"dir_name":"D","parent_id":"{Docs}","conflict_check":true})");
    EXPECT_EQ(reply["param"]["code"], "60000") << reply;

    // Wait for the service to be done with every request it got.
    auto answered = [&] {
        const Json::Value requests = sent(since, "/fs/mkdir");
        for (const auto& r : requests)
            if (!r.isMember("reply_code")) return false;
        return !requests.empty();
    };
    // Polls until the service has answered everything it got, or the wait ends.
    ASSERT_TRUE(test_support::eventually(answered));
    // One request means the client did not send the folder again after it gave up.
    EXPECT_EQ(sent(since, "/fs/mkdir").size(), 1u) << sent(since, "/fs/mkdir");

    std::vector<std::string> made;
    const Json::Value tree = control("GET", "/__control/tree?passport=alice");
    // Collects the folders under Docs whose names start with "D". Type 1 is the value rename sends
    // for a folder.
    for (const auto& item : tree["items"])
        if (item["parentId"].asString() == id("Docs") && item["resourceType"].asInt() == 1 &&
            item["name"].asString().rfind("D", 0) == 0)
            made.push_back(item["name"].asString());
    // Only "D" exists, and no second copy under another name.
    EXPECT_EQ(made, std::vector<std::string>{"D"});
}
