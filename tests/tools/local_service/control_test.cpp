// Test control: injected faults and the request log that conformance tests read.
#include "service_client.h"
#include "test_seed.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <thread>

namespace service_test {
namespace {

// Each test starts from test_seed with no faults and a session for alice; TearDown clears faults
// again so that no fault outlives its test on the shared service.
class control : public ::testing::Test {
protected:
    void SetUp() override {
        c.reseed(test_seed);
        // Faults are cleared before the login below, so one left on the login path cannot leave
        // the token empty.
        c.connect()->Delete("/__control/faults");
        s = c.login("alice", "alice-pass");
        // A fatal failure in SetUp makes gtest skip the test body.
        ASSERT_FALSE(s.token.empty());
    }
    void TearDown() override { c.connect()->Delete("/__control/faults"); }
    // A failed ASSERT here returns only from inject, and the calling test goes on.
    void inject(Json::Value f) { ASSERT_TRUE(c.control("faults", f)["ok"].asBool()); }

    // Every test talks to the same running service, so its state comes only from the reseed in
    // SetUp.
    client c{shared_service()};
    session s;
};

// Trace with times 2: the first /user/get gets 10700, /quota/user/get is not counted, the second
// /user/get gets "busy", and the third finds the fault used up.
TEST_F(control, faults_hit_one_path_the_number_of_times_asked) {
    Json::Value f;
    f["path"] = "/user/get";
    f["code"] = "10700";
    f["message"] = "busy";
    f["times"] = 2;
    inject(f);
    EXPECT_EQ(c.call(s, "/user/get", {})["code"].asString(), "10700");
    EXPECT_EQ(c.call(s, "/quota/user/get", {})["code"].asString(), "10200") << "other paths are untouched";
    EXPECT_EQ(c.call(s, "/user/get", {})["message"].asString(), "busy");
    EXPECT_EQ(c.call(s, "/user/get", {})["code"].asString(), "10200");

    Json::Value status;
    status["path"] = "/user/get";
    status["status"] = 503;
    // With times -1 the status fault stays for all three calls below, until faults are deleted.
    status["times"] = -1;
    inject(status);
    for (int i = 0; i < 3; ++i) {
        int code = 0;
        // post is used instead of call because call gives no way to read the HTTP status.
        c.post("/user/get", form(c.auth_pairs(s)), "application/x-www-form-urlencoded", &code);
        EXPECT_EQ(code, 503);
    }
    c.connect()->Delete("/__control/faults");
    EXPECT_EQ(c.call(s, "/user/get", {})["code"].asString(), "10200");
}

TEST_F(control, a_dropped_connection_gives_no_answer_and_a_delay_still_answers) {
    Json::Value drop;
    drop["path"] = "/quota/user/get";
    drop["drop"] = true;
    inject(drop);
    // A fresh link from connect() takes the drop, so the thread's cached kept-alive link that
    // later calls reuse is left alone.
    auto r = c.connect()->Post("/quota/user/get", form(c.auth_pairs(s)), "application/x-www-form-urlencoded");
    // A dropped connection yields no result at all; the status is printed only if one came back
    // anyway.
    EXPECT_FALSE(r) << "status " << (r ? r->status : 0);
    // The drop was set without times, and the test expects it to take only this one earlier
    // request.
    EXPECT_EQ(c.call(s, "/quota/user/get", {})["code"].asString(), "10200");

    Json::Value delay;
    delay["path"] = "/quota/user/get";
    delay["delay_ms"] = 200;
    inject(delay);
    // The 200 ms delay is far under the 30 second read timeout that connect sets, so an answer is
    // still expected.
    EXPECT_EQ(c.call(s, "/quota/user/get", {})["code"].asString(), "10200");

    // Faults work on the raw routes as well: an upload block answered with 500.
    Json::Value block;
    block["path"] = "/upload/block";
    block["status"] = 500;
    inject(block);
    int code = 0;
    // A raw octet-stream body, neither form-encoded nor signed, is enough to reach the fault.
    c.post("/upload/block", "x", "application/octet-stream", &code);
    EXPECT_EQ(code, 500);
}

// A folder without end for the clients' folder downloads: pages made up for
// whatever folder and page is asked for, each answer held until released.
TEST_F(control, a_made_up_listing_waits_for_its_release) {
    Json::Value endless;
    endless["path"] = "/fs/dir/resources";
    endless["hold"] = true;
    endless["listing"]["files"] = 2;
    endless["listing"]["folders"] = 1;
    // Each made-up page holds 2 files and 1 folder, so 7 pages give totalCount 7 × 3 = 21, and a
    // page holds 3 entries whatever limit is asked.
    endless["listing"]["pages"] = 7;
    inject(endless);
    Json::Value answer;
    // The call runs on its own thread because the held answer blocks it; that thread gets its own
    // cached connection, since the cache is thread_local.
    std::thread caller([&] {
        answer = c.call(s, "/fs/dir/resources",
                        {{"parent_id", "42.1.d2"},
                         {"page", "3"},
                         {"limit", "50"},
                         {"order", "createTime"},
                         {"desc", "1"},
                         {"model", "1"}});
    });
    // The result is kept and asserted only after the join, so the thread is always joined before a
    // failed ASSERT returns; a joinable std::thread being destroyed would end the process.
    const bool held = test_support::eventually([&] { return c.control_get("faults")["held"].asInt() == 1; });
    // Release is sent even when nothing was seen held, so the caller cannot wait forever.
    c.control("faults/release", Json::Value(Json::objectValue));
    caller.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(c.control_get("faults")["held"].asInt(), 0);
    EXPECT_EQ(answer["code"].asString(), "10200") << string_of(answer);
    const Json::Value& data = answer["data"];
    EXPECT_EQ(data["totalPageCount"].asInt(), 7);
    EXPECT_EQ(data["totalCount"].asInt(), 21);
    ASSERT_EQ(data["data"].size(), 3u);
    // Id trace: parent "42.1.d2", then page ".3", then ".f0" for file 0; files come first, so
    // entry 2 is folder 2 with ".d2" and name "d3-2".
    EXPECT_EQ(data["data"][0]["resourceId"].asString(), "42.1.d2.3.f0");
    EXPECT_EQ(data["data"][0]["name"].asString(), "f3-0.bin");
    EXPECT_EQ(data["data"][0]["resourceType"].asInt(), 2);
    EXPECT_EQ(data["data"][2]["resourceId"].asString(), "42.1.d2.3.d2");
    EXPECT_EQ(data["data"][2]["name"].asString(), "d3-2");
    EXPECT_EQ(data["data"][2]["resourceType"].asInt(), 1);
    EXPECT_EQ(data["data"][2]["parentId"].asString(), "42.1.d2");
}

TEST_F(control, request_log_keeps_method_path_headers_and_body) {
    // The log position before this test's calls; since= returns only later entries, leaving out
    // requests from earlier tests.
    uint64_t last = c.control_get("requests")["last"].asUInt64();
    c.call(s, "/fs/search/resources",
           {{"name", "a b"}, {"page", "1"}, {"limit", "50"}, {"order", ""}, {"desc", "1"}});
    c.get("/no/such/path");
    Json::Value log = c.control_get("requests?since=" + std::to_string(last));
    // Exactly two entries are expected, so the control requests themselves must not appear in this
    // log.
    ASSERT_EQ(log["requests"].size(), 2u) << string_of(log);
    const Json::Value& search = log["requests"][0];
    EXPECT_EQ(search["method"].asString(), "POST");
    EXPECT_EQ(search["path"].asString(), "/fs/search/resources");
    // Found by substring because the body starts with the auth pairs; the space becomes %20 and
    // the empty order stays as "order=".
    EXPECT_NE(search["body"].asString().find("&name=a%20b&page=1&limit=50&order=&desc=1"), std::string::npos);
    EXPECT_EQ(search["headers"]["Content-Type"].asString(), "application/x-www-form-urlencoded");
    EXPECT_EQ(search["reply_code"].asString(), "10200");
    EXPECT_EQ(log["requests"][1]["path"].asString(), "/no/such/path");
    Json::Value only = c.control_get("requests?since=" + std::to_string(last) + "&path=/no/such/path");
    EXPECT_EQ(only["requests"].size(), 1u);
    // With suffix=true, every path that ends with it.
    for (const auto& [end, count] : {std::pair{"/such/path", 1u}, {"/path", 1u}, {"/such", 0u}}) {
        only = c.control_get("requests?since=" + std::to_string(last) + "&path=" + end + "&suffix=true");
        EXPECT_EQ(only["requests"].size(), count) << end;
    }
}

TEST_F(control, library_helper_reaches_the_control_paths) {
    int status = 0;
    // The shared service runs with test control on, so this path exists and answers 404 only for
    // the unknown code.
    std::string body = shared_service().control("POST", "/__control/qr/scan", R"({"code": "1"})", &status);
    EXPECT_EQ(status, 404);
    EXPECT_NE(body.find("unknown QR code"), std::string::npos);
    EXPECT_NE(shared_service().control("GET", "/__control/health").find("\"ok\":true"), std::string::npos);
}

TEST_F(control, seeds_are_checked) {
    int status = 0;
    // Rejected in turn: users given as a number, a body that is not JSON, and a png width given as
    // a string.
    c.post("/__control/seed", R"({"users": 5})", "application/json", &status);
    EXPECT_EQ(status, 400);
    c.post("/__control/seed", "not json", "application/json", &status);
    EXPECT_EQ(status, 400);
    c.post("/__control/seed",
           R"({"users": [{"passport": "x", "tree": [{"name": "a.png", "png": {"width": "wide"}}]}]})",
           "application/json", &status);
    EXPECT_EQ(status, 400);
    // A fault with a non-numeric times gets 500 with an error text, not 400 like the seeds.
    Json::Value wrong =
        c.post("/__control/faults", R"({"path": "/x", "times": "many"})", "application/json", &status);
    EXPECT_EQ(status, 500);
    EXPECT_FALSE(wrong["error"].asString().empty());
    // Reseeding and logging in afterwards show that the rejected requests left the service usable.
    c.reseed(test_seed);
    EXPECT_FALSE(c.login("alice", "alice-pass").token.empty());
}

}  // namespace
}  // namespace service_test
