// Uploads end to end against tools/local_service: the upload controller and
// its tasks, the task manager for folder trees, and orlo_core signed in at the
// service. Bytes on the service are compared with the local files.
#include "transfer/upload_controller.h"

#include "api/orlo_core.h"
#include "local_service_session.h"
#include "routed_fakes.h"
#include "router_fakes.h"
#include "transfer/transmission_tasks_manager.h"
#include "upload_test_support.h"

#include "local_service/local_service.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "runtime/http_client.h"
#include "runtime/md5.h"
#include "runtime/settings.h"
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace {

// The service, the signed-in session and the data folder, shared by the tests.
struct service_fixture {
    temp_folder home;
    std::unique_ptr<local_service_session> session;
    service_fixture() {
        setenv("XDG_DATA_HOME", home.path.c_str(), 1);
        session = std::make_unique<local_service_session>(home.path);
    }
    local_service_session* operator->() { return session.get(); }
};

using namespace std::chrono_literals;

// Pauses of 1, 2 and then 4 ms, given up once they reach 20 ms: 8 tries.
const single_upload_task::unsure_waits quick_waits{1ms, 4ms, 20ms};
constexpr std::size_t quick_tries = 8;
const std::string unknown_text = "<f 1><c #FF0000>上传结果未知，开始时先核对</c></f>";

service_fixture* fixture = nullptr;
local_service_session* shared = nullptr;

class UploadsAgainstService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture = new service_fixture();
        shared = fixture->session.get();
    }
    static void TearDownTestSuite() {
        shared = nullptr;
        delete fixture;
        fixture = nullptr;
    }

    temp_folder folder;
    std::unique_ptr<orlo_core> orlo;
    std::unique_ptr<upload_controller> controller;

    void SetUp() override {
        orlo = std::make_unique<orlo_core>();
        Json::Value login;
        login["username"] = "tester";
        login["password"] = md5_string(utf8_to_ansi("pw123456"));
        const Json::Value answer = request(orlo_core_msg::routing_name, orlo_core_msg::account_login, login);
        ASSERT_EQ(answer["param"]["code"].asString(), "10200");
        Json::Value auth;
        auth["msg"] = orlo_core_msg::set_auth;
        auth["sender"] = main_window_msg::routing_name;
        auth["param"] = answer["param"]["data"];
        msg_routine_server::instance()->push_message(orlo_core_msg::routing_name, json_write_styled(auth));
        restart_controller();
    }
    void TearDown() override {
        stop_controller();
        orlo.reset();
    }

    void stop_controller() {
        if (!controller) return;
        request(upload_controller_msg::routing_name, upload_controller_msg::stop);
        controller.reset();
    }
    // A new controller, as after a restart of the client, started for the
    // tester. Its tasks pause only briefly after a lost answer, so a test
    // counts their tries without waiting minutes.
    void restart_controller() {
        stop_controller();
        controller = std::make_unique<upload_controller>(quick_waits);
        Json::Value param;
        param["user_id"] = 20001;
        request(upload_controller_msg::routing_name, upload_controller_msg::start, param);
    }

    void fault(const std::string& path, int status, const std::string& code, int times) {
        Json::Value f;
        f["path"] = path;
        if (status) f["status"] = status;
        if (!code.empty()) {
            f["code"] = code;
            f["message"] = "refused " + code;
        }
        f["times"] = times;
        shared->control_post("/__control/faults", f);
    }

    void clear_faults() { shared->svc.control("DELETE", "/__control/faults", ""); }

    std::string local_file(const std::string& name, const std::string& bytes) {
        return write_file(folder.path + "/" + name, bytes);
    }
    void new_task(const std::string& res_id, const std::string& path, const std::string& remote, int64_t size,
                  uint32_t speed, int64_t completed = 0) {
        Json::Value param;
        param["res_id"] = res_id;
        param["res_local_path"] = path;
        param["res_remote_path"] = remote;
        param["res_name"] = file_name_of(path);
        param["res_size"] = static_cast<double>(size);
        param["res_completed_length"] = static_cast<double>(completed);
        param["max_upload_speed"] = speed;
        post(upload_controller_msg::routing_name, upload_controller_msg::new_task, param);
    }
    static std::string file_name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

    // The live items of the root folder whose names begin with stem.
    static int copies(const std::string& stem) {
        int n = 0;
        for (const auto& it : shared->tree_items())
            if (it["parentId"].asString() == shared->root_id && it["live"].asBool() &&
                it["name"].asString().rfind(stem, 0) == 0)
                ++n;
        return n;
    }
    static std::size_t count(const std::string& path) { return shared->requests(path).size(); }

    // The next `times` calls to path are carried out and their answers lost.
    // The service's listings give digests (the local service's own way) or,
    // as the real service's do, none, for as long as the object lives.
    struct listing_md5 {
        explicit listing_md5(bool on) { set(on); }
        ~listing_md5() { set(true); }
        listing_md5(const listing_md5&) = delete;
        listing_md5& operator=(const listing_md5&) = delete;
        static void set(bool on) {
            Json::Value body;
            body["md5"] = on;
            shared->control_post("/__control/items", body);
        }
    };

    void lose_answers(const std::string& path, int times) {
        Json::Value f;
        f["path"] = path;
        f["drop"] = true;
        f["after"] = true;
        f["times"] = times;
        shared->control_post("/__control/faults", f);
    }

    // The next call to path is carried out seconds late and its answer lost,
    // so that what happens meanwhile is dated well after the request went out.
    void lose_late_answer(const std::string& path) {
        Json::Value f;
        f["path"] = path;
        f["delay_ms"] = 4500;
        f["drop"] = true;
        f["after"] = true;
        shared->control_post("/__control/faults", f);
    }

    // The next call to path waits until release().
    void hold(const std::string& path) {
        Json::Value f;
        f["path"] = path;
        f["hold"] = true;
        shared->control_post("/__control/faults", f);
    }
    static int held_requests() { return shared->control_get("/__control/faults")["held"].asInt(); }
    static void release() {
        shared->control_post("/__control/faults/release", Json::Value(Json::objectValue));
    }

    // The service's clock runs ahead of this machine's for as long as the object lives.
    struct service_clock_ahead {
        explicit service_clock_ahead(int64_t ms) {
            Json::Value body;
            body["advance_ms"] = static_cast<Json::Int64>(ms);
            shared->control_post("/__control/clock", body);
        }
        ~service_clock_ahead() {
            Json::Value body;
            body["reset"] = true;
            shared->control_post("/__control/clock", body);
        }
        service_clock_ahead(const service_clock_ahead&) = delete;
        service_clock_ahead& operator=(const service_clock_ahead&) = delete;
    };

    // What the main window does before it starts a failed row again: the
    // failed task goes, the row's saved ticket stays.
    void retry_row(const std::string& res_id) {
        Json::Value param;
        param["res_id"] = res_id;
        param["res_status"] = "retry";
        post(upload_controller_msg::routing_name, upload_controller_msg::remove_task, param);
        ASSERT_TRUE(eventually([&] {
            const Json::Value report =
                request(upload_controller_msg::routing_name, upload_controller_msg::query_upload)["param"];
            for (const char* k : {"active", "stopped", "error"})
                for (const auto& e : report[k])
                    if (e["resId"].asString() == res_id) return false;
            return true;
        }));
    }

    // "stopped" (finished) or "error" once the controller reports the task so.
    std::string outcome(const std::string& res_id, Json::Value* entry = nullptr) {
        std::string kind;
        eventually([&] {
            const Json::Value report =
                request(upload_controller_msg::routing_name, upload_controller_msg::query_upload)["param"];
            for (const char* k : {"stopped", "error"}) {
                for (const auto& e : report[k]) {
                    if (e["resId"].asString() != res_id) continue;
                    kind = k;
                    if (entry) *entry = e;
                }
            }
            return !kind.empty();
        });
        return kind;
    }
};

TEST_F(UploadsAgainstService, ASmallFileArrivesAndTheSameContentLaterGoesAtOnce) {
    const std::string bytes = pattern_bytes(300000, 11);
    new_task("small-1", local_file("small.bin", bytes), shared->root_id, bytes.size(), 1048576);
    ASSERT_EQ(outcome("small-1"), "stopped");
    EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, "small.bin"))),
              md5_string(bytes));

    const std::size_t blocks_before = shared->requests("/upload/block").size();
    new_task("small-2", local_file("again.bin", bytes), shared->root_id, bytes.size(), 1048576);
    ASSERT_EQ(outcome("small-2"), "stopped");
    EXPECT_EQ(shared->requests("/upload/block").size(), blocks_before);  // instant upload: no block
    EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, "again.bin"))),
              md5_string(bytes));
}

TEST_F(UploadsAgainstService, ThirtyMiBGoInBlocksSizedByTheLimit) {
    // 8 MiB/s gives a send limit of 13,981,013 B/s: blocks of 4 MiB until the
    // remainder fits the limit, then the remainder (10 MiB) as one block.
    const std::string bytes = pattern_bytes(30 * 1024 * 1024, 12);
    const Json::ArrayIndex before = shared->requests("/upload/block").size();
    new_task("big", local_file("big.bin", bytes), shared->root_id, bytes.size(), 8 * 1024 * 1024);
    ASSERT_EQ(outcome("big"), "stopped");
    const std::string stored = shared->content(shared->find_item(shared->root_id, "big.bin"));
    EXPECT_EQ(stored.size(), bytes.size());
    EXPECT_EQ(md5_string(stored), md5_string(bytes));
    const Json::Value blocks = shared->requests("/upload/block");
    std::vector<std::string> lengths;
    for (Json::ArrayIndex i = before; i < blocks.size(); ++i)
        lengths.push_back(blocks[i]["headers"]["len"].asString());
    const std::vector<std::string> expected{"4194304", "4194304", "4194304",
                                            "4194304", "4194304", "10485760"};
    EXPECT_EQ(lengths, expected);
    // The whole-file hash was offered for the instant upload once it existed.
    EXPECT_EQ(shared->requests("/cfi/fs/upload/v2/initialize/upt").size(), 1u);
}

TEST_F(UploadsAgainstService, AnExpiredTicketIsReplacedAndTheUploadGoesOn) {
    const std::string bytes = pattern_bytes(150000, 13);
    const std::size_t before = shared->requests("/cfi/fs/upload/v2/initialize").size();
    new_task("expiring", local_file("expiring.bin", bytes), shared->root_id, bytes.size(), 65536);
    ASSERT_TRUE(eventually([] {
        for (const auto& u : shared->uploads()) {
            if (u["name"].asString() == "expiring.bin" && u["received"].asInt64() > 0) return true;
        }
        return false;
    }));
    shared->control_post("/__control/uploads/expire", Json::Value(Json::objectValue));
    Json::Value entry;
    ASSERT_EQ(outcome("expiring", &entry), "stopped");
    EXPECT_EQ(entry["errorMessage"].asString(), "<f 1><c #FF0000>上传文件已过期</c></f>");
    EXPECT_EQ(shared->requests("/cfi/fs/upload/v2/initialize").size() - before, 2u);
    EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, "expiring.bin"))),
              md5_string(bytes));
}

TEST_F(UploadsAgainstService, APausedUploadResumesAfterARestartFromTheSavedTicket) {
    const std::string bytes = pattern_bytes(1000000, 14);
    const std::string path = local_file("resume.bin", bytes);
    const std::size_t pre_uploads = shared->requests("/cfi/fs/upload/v2/initialize").size();
    new_task("resume", path, shared->root_id, bytes.size(), 200000);
    int64_t received = 0;
    ASSERT_TRUE(eventually([&] {
        for (const auto& u : shared->uploads()) {
            if (u["name"].asString() == "resume.bin") received = u["received"].asInt64();
        }
        return received > 0;
    }));
    Json::Value pause;
    pause["res_id"] = "resume";
    post(upload_controller_msg::routing_name, upload_controller_msg::pause_task, pause);
    ASSERT_TRUE(eventually([] {
        return request(upload_controller_msg::routing_name,
                       upload_controller_msg::query_upload)["param"]["active"]
            .empty();
    }));
    for (const auto& u : shared->uploads()) {
        if (u["name"].asString() == "resume.bin") received = u["received"].asInt64();
    }
    ASSERT_LT(received, static_cast<int64_t>(bytes.size()));

    restart_controller();
    const std::size_t blocks_before = shared->requests("/upload/block").size();
    new_task("resume", path, shared->root_id, bytes.size(), 200000, received);
    ASSERT_EQ(outcome("resume"), "stopped");
    EXPECT_EQ(shared->requests("/cfi/fs/upload/v2/initialize").size(), pre_uploads + 1);  // no new pre-upload
    const Json::Value blocks = shared->requests("/upload/block");
    ASSERT_GT(blocks.size(), blocks_before);
    EXPECT_EQ(blocks[static_cast<Json::ArrayIndex>(blocks_before)]["headers"]["offset"].asString(),
              std::to_string(received));
    EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, "resume.bin"))),
              md5_string(bytes));
}

TEST_F(UploadsAgainstService, AFileChangedWhilePausedStartsOverAndArrivesAsItIsNow) {
    const std::string before = pattern_bytes(1000000, 21);
    const std::string path = local_file("edited.bin", before);
    new_task("edited", path, shared->root_id, before.size(), 200000);
    int64_t received = 0;
    ASSERT_TRUE(eventually([&] {
        for (const auto& u : shared->uploads()) {
            if (u["name"].asString() == "edited.bin") received = u["received"].asInt64();
        }
        return received > 0;
    }));
    Json::Value pause;
    pause["res_id"] = "edited";
    post(upload_controller_msg::routing_name, upload_controller_msg::pause_task, pause);
    ASSERT_TRUE(eventually([] {
        return request(upload_controller_msg::routing_name,
                       upload_controller_msg::query_upload)["param"]["active"]
            .empty();
    }));

    // Same size, other bytes and a later time.
    const std::string after = pattern_bytes(before.size(), 22);
    local_file("edited.bin", after);
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(10));
    const std::size_t pre_uploads = shared->requests("/cfi/fs/upload/v2/initialize").size();
    new_task("edited", path, shared->root_id, after.size(), 1048576, received);
    ASSERT_EQ(outcome("edited"), "stopped");
    EXPECT_EQ(shared->requests("/cfi/fs/upload/v2/initialize").size(), pre_uploads + 1) << "a new initialise";
    EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, "edited.bin"))),
              md5_string(after));
}

TEST_F(UploadsAgainstService, FourFailedBlocksInARowFailTheUploadThreeDoNot) {
    const std::string bytes = pattern_bytes(50000, 15);
    fault("/upload/block", 500, "", 3);
    new_task("three", local_file("three.bin", bytes), shared->root_id, bytes.size(), 1048576);
    Json::Value entry;
    ASSERT_EQ(outcome("three", &entry), "stopped");
    EXPECT_EQ(entry["errorMessage"].asString(), "<f 1><c #FF0000>上传失败</c></f>");
    EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, "three.bin"))),
              md5_string(bytes));

    fault("/upload/block", 500, "", 4);
    new_task("four", local_file("four.bin", pattern_bytes(50000, 16)), shared->root_id, 50000, 1048576);
    ASSERT_EQ(outcome("four", &entry), "error");
    EXPECT_EQ(entry["errorMessage"].asString(), "<f 1><c #FF0000>上传失败</c></f>");
    EXPECT_TRUE(shared->find_item(shared->root_id, "four.bin").empty());
}

TEST_F(UploadsAgainstService, ACompletionAnsweredWithAnotherCodeIsAFailure) {
    fault("/cfi/fs/upload/v2/complete", 0, "30500", 1);
    new_task("refused", local_file("refused.bin", pattern_bytes(1000, 17)), shared->root_id, 1000, 1048576);
    Json::Value entry;
    ASSERT_EQ(outcome("refused", &entry), "error");
    EXPECT_EQ(entry["errorMessage"].asString(), "<f 1><c #FF0000>refused 30500</c></f>");
    EXPECT_TRUE(shared->find_item(shared->root_id, "refused.bin").empty());
}

// The service stores the file and the answer to the completion is lost: the
// outcome is unknown, not a failure. The ticket's state decides, the
// completion is never sent again, and a retry of a row that could not ask
// makes no second copy.
TEST_F(UploadsAgainstService, ALostCompletionAnswerIsAskedAfterAndNeverMakesASecondCopy) {
    const std::size_t completions = shared->requests("/cfi/fs/upload/v2/complete").size();
    Json::Value lost;
    lost["path"] = "/cfi/fs/upload/v2/complete";
    lost["drop"] = true;
    lost["after"] = true;
    shared->control_post("/__control/faults", lost);
    const std::string bytes = pattern_bytes(3000, 18);
    new_task("lost", local_file("lost.bin", bytes), shared->root_id, bytes.size(), 1048576);
    Json::Value entry;
    ASSERT_EQ(outcome("lost", &entry), "stopped") << entry;
    EXPECT_EQ(copies("lost"), 1);
    EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, "lost.bin"))), md5_string(bytes));
    EXPECT_EQ(shared->requests("/cfi/fs/upload/v2/complete").size(), completions + 1);

    // The question cannot be asked either: the row fails, and its retry asks
    // before anything else.
    shared->control_post("/__control/faults", lost);
    fault("/cfi/fs/upload/v2/initialize/upt", 503, "", -1);
    const std::string other = pattern_bytes(3000, 19);
    const std::string path = local_file("unsure.bin", other);
    new_task("unsure", path, shared->root_id, other.size(), 1048576);
    ASSERT_EQ(outcome("unsure", &entry), "error");
    EXPECT_EQ(copies("unsure"), 1);
    EXPECT_EQ(entry["errorMessage"].asString(), unknown_text);
    EXPECT_TRUE(entry["outcomeUnknown"].asBool());
    clear_faults();
    restart_controller();
    new_task("unsure", path, shared->root_id, other.size(), 1048576);
    ASSERT_EQ(outcome("unsure"), "stopped");
    EXPECT_EQ(copies("unsure"), 1);
    EXPECT_EQ(shared->requests("/cfi/fs/upload/v2/complete").size(), completions + 2);
}

// The service stores content it already holds at the pre-upload, and that
// answer is lost: the outcome is unknown, not a failure. The task looks for
// the file in the target folder before it sends anything again, and a row
// whose folder could not be asked either looks first when it starts again.
TEST_F(UploadsAgainstService, ALostInstantUploadAnswerIsLookedUpAndNeverMakesASecondCopy) {
    const std::string initialize = "/cfi/fs/upload/v2/initialize";
    const std::string bytes = pattern_bytes(5000, 31);
    new_task("held", local_file("held.bin", bytes), shared->root_id, bytes.size(), 1048576);
    ASSERT_EQ(outcome("held"), "stopped");

    const std::size_t pre_uploads = count(initialize);
    lose_answers(initialize, 1);
    new_task("u7b", local_file("U7b_.bin", bytes), shared->root_id, bytes.size(), 1048576);
    Json::Value entry;
    ASSERT_EQ(outcome("u7b", &entry), "stopped") << entry;
    EXPECT_EQ(copies("U7b_"), 1);
    EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, "U7b_.bin"))), md5_string(bytes));
    EXPECT_EQ(count(initialize), pre_uploads + 1);

    lose_answers(initialize, 1);
    fault("/fs/dir/resources", 503, "", -1);
    const std::string path = local_file("V8c_.bin", bytes);
    new_task("v8c", path, shared->root_id, bytes.size(), 1048576);
    ASSERT_EQ(outcome("v8c", &entry), "error");
    EXPECT_EQ(entry["errorMessage"].asString(), unknown_text);
    EXPECT_TRUE(entry["outcomeUnknown"].asBool());
    EXPECT_EQ(copies("V8c_"), 1);
    clear_faults();
    retry_row("v8c");
    new_task("v8c", path, shared->root_id, bytes.size(), 1048576);
    ASSERT_EQ(outcome("v8c"), "stopped");
    EXPECT_EQ(copies("V8c_"), 1);
    EXPECT_EQ(count(initialize), pre_uploads + 2);
}

// A new version of a file goes into the folder that holds the old one, of
// the same name and size, with its pre-upload answer lost once, or refused
// once and the row started again. The look-up for a copy the lost request
// may have stored finds the old file; it must not end the upload, whether
// the listing gives digests or, as the service's does, none, and also when
// the service's clock runs ahead, so that the old file is dated after the
// new version's first send.
TEST_F(UploadsAgainstService, ANewVersionBesideTheOldOneIsSentWhenItsPreUploadWasLostOrRefused) {
    const std::string initialize = "/cfi/fs/upload/v2/initialize";
    struct variant {
        const char* name;
        bool md5;
        bool refused;
        // How far the service's clock is ahead; the lost answer then comes
        // late, so that the old file's date is past when the folder is looked at.
        int64_t clock_ahead_ms = 0;
    };
    const std::size_t size = 3 * 1024 * 1024;
    unsigned seed = 60;
    // A case that fails returns from its own run; the others still run.
    const auto run = [&](const variant& v) {
        listing_md5 listing(v.md5);
        std::optional<service_clock_ahead> clock;
        if (v.clock_ahead_ms) clock.emplace(v.clock_ahead_ms);
        const std::string stem = std::string("v-") + v.name, name = stem + ".bin";
        std::filesystem::create_directories(folder.path + "/old");
        std::filesystem::create_directories(folder.path + "/new");
        const std::string old_bytes = pattern_bytes(size, ++seed), new_bytes = pattern_bytes(size, ++seed);
        const std::string old_path = write_file(folder.path + "/old/" + name, old_bytes);
        const std::string new_path = write_file(folder.path + "/new/" + name, new_bytes);
        new_task(stem + "-old", old_path, shared->root_id, size, 8 * 1024 * 1024);
        ASSERT_EQ(outcome(stem + "-old"), "stopped");

        // The look-up sees what the service lists.
        Json::Value ask;
        ask["parent_id"] = shared->root_id;
        ask["page"] = 1;
        ask["limit"] = 100;
        ask["order"] = "updateTime";
        ask["desc"] = 1;
        Json::Value message;
        message["msg"] = orlo_core_msg::enum_remote_files;
        message["param"] = ask;
        message["user_data"]["type"] = "all";
        message["user_data"]["use_cache"] = false;
        std::string listed;
        ASSERT_TRUE(send_and_wait(message, listed, orlo_core_msg::routing_name));
        const Json::Value page = json_parse(listed);
        bool digests = false;
        for (const auto& it : page["param"]["data"]["data"])
            if (it["name"].asString() == name) digests = it.isMember("md5");
        EXPECT_EQ(digests, v.md5);

        const std::size_t blocks = count("/upload/block"), pre_uploads = count(initialize);
        const std::string id = stem + "-new";
        if (v.refused) {
            fault(initialize, 0, "30500", 1);
            new_task(id, new_path, shared->root_id, size, 8 * 1024 * 1024);
            ASSERT_EQ(outcome(id), "error");
            retry_row(id);
        } else if (v.clock_ahead_ms) {
            lose_late_answer(initialize);
        } else {
            lose_answers(initialize, 1);
        }
        new_task(id, new_path, shared->root_id, size, 8 * 1024 * 1024);
        Json::Value entry;
        ASSERT_EQ(outcome(id, &entry), "stopped") << entry;
        EXPECT_GT(count("/upload/block"), blocks) << "the new bytes were sent";
        EXPECT_EQ(count(initialize), pre_uploads + 2);
        EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, name))),
                  md5_string(old_bytes));
        const std::string copy = shared->find_item(shared->root_id, stem + "(1).bin");
        ASSERT_FALSE(copy.empty()) << "the new version is stored beside the old one";
        EXPECT_EQ(md5_string(shared->content(copy)), md5_string(new_bytes));
    };
    for (const variant& v : {variant{"lost-md5", true, false}, variant{"lost-plain", false, false},
                             variant{"refused-md5", true, true}, variant{"refused-plain", false, true},
                             variant{"lost-plain-clock-ahead", false, false, 6500}}) {
        SCOPED_TRACE(v.name);
        run(v);
    }
}

// Without a digest in the listing, a listed file of this upload's name and
// size proves nothing about this upload's bytes, however it is dated: after a
// lost pre-upload answer the task sends again. Content the service stored at
// the lost pre-upload then stands twice, the cost of not knowing, and a file
// that another client stored meanwhile never passes for this upload's.
TEST_F(UploadsAgainstService, WithoutADigestAListedFileNeverPassesForALostUploadsCopy) {
    const std::string initialize = "/cfi/fs/upload/v2/initialize";
    const std::size_t size = 5000;
    // Content the service holds is stored at the pre-upload itself.
    const std::string held = pattern_bytes(size, 71);
    new_task("x-held", local_file("x-held.bin", held), shared->root_id, size, 1048576);
    ASSERT_EQ(outcome("x-held"), "stopped");
    {
        const listing_md5 plain(false);
        lose_late_answer(initialize);
        new_task("x-twice", local_file("X-twice.bin", held), shared->root_id, size, 1048576);
        Json::Value entry;
        ASSERT_EQ(outcome("x-twice", &entry), "stopped") << entry;
        EXPECT_EQ(copies("X-twice"), 2) << "sent again, as the listing cannot tell";
        for (const char* name : {"X-twice.bin", "X-twice(1).bin"})
            EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, name))), md5_string(held))
                << name;
    }

    // While A's pre-upload answer is late and then lost, another client stores
    // a file of the same name and size; A's look-up waits until it is stored.
    unsigned seed = 72;
    for (const bool md5 : {true, false}) {
        SCOPED_TRACE(md5 ? "with digests" : "without digests");
        const listing_md5 listing(md5);
        const std::string stem = md5 ? "a-md5" : "a-plain", name = stem + ".bin";
        std::filesystem::create_directories(folder.path + "/mine");
        std::filesystem::create_directories(folder.path + "/theirs");
        const std::string mine = pattern_bytes(size, ++seed), theirs = pattern_bytes(size, ++seed);
        const std::string mine_path = write_file(folder.path + "/mine/" + name, mine);
        const std::string theirs_path = write_file(folder.path + "/theirs/" + name, theirs);
        lose_late_answer(initialize);
        hold("/fs/dir/resources");
        new_task(stem, mine_path, shared->root_id, size, 1048576);
        ASSERT_TRUE(eventually([] { return held_requests() == 1; }));
        new_task(stem + "-theirs", theirs_path, shared->root_id, size, 1048576);
        ASSERT_EQ(outcome(stem + "-theirs"), "stopped");
        release();
        Json::Value entry;
        ASSERT_EQ(outcome(stem, &entry), "stopped") << entry;
        EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, name))), md5_string(theirs));
        const std::string copy = shared->find_item(shared->root_id, stem + "(1).bin");
        ASSERT_FALSE(copy.empty()) << "A's bytes are stored";
        EXPECT_EQ(md5_string(shared->content(copy)), md5_string(mine));
    }
}

// A completion that gets no answer while the ticket stays open is sent again
// after growing pauses, and given up after a bounded number of tries with the
// text of an unknown outcome. Started again, the row asks first, sends
// nothing while it gets no answer, and stores the file once when it does.
TEST_F(UploadsAgainstService, ACompletionWithoutAnswerPausesThenGivesUpAndIsAskedWhenStartedAgain) {
    const std::string complete = "/cfi/fs/upload/v2/complete";
    const std::string query = "/cfi/fs/upload/v2/initialize/upt";
    struct failing {
        const char* name;
        int status;
        bool drop;
    };
    for (const failing& c : {failing{"busy", 503, false}, failing{"dropped", 0, true}}) {
        SCOPED_TRACE(c.name);
        const std::string bytes = pattern_bytes(4000, c.drop ? 41 : 42);
        const std::string name = std::string("flaky-") + c.name + ".bin";
        const std::string path = local_file(name, bytes);
        const std::size_t completions = count(complete), queries = count(query);
        Json::Value f;
        f["path"] = complete;
        f["times"] = -1;
        if (c.status) f["status"] = c.status;
        if (c.drop) f["drop"] = true;
        shared->control_post("/__control/faults", f);
        new_task(name, path, shared->root_id, bytes.size(), 1048576);
        Json::Value entry;
        ASSERT_EQ(outcome(name, &entry), "error");
        EXPECT_EQ(entry["errorMessage"].asString(), unknown_text);
        EXPECT_TRUE(entry["outcomeUnknown"].asBool());
        EXPECT_EQ(count(complete) - completions, quick_tries);
        EXPECT_EQ(count(query) - queries, quick_tries);
        EXPECT_TRUE(shared->find_item(shared->root_id, name).empty());

        // Started again while the ticket's state cannot be asked: no block
        // and no completion go out, and the outcome stays unknown.
        fault(query, 503, "", -1);
        const std::size_t blocks = count("/upload/block"), sent = count(complete), asked = count(query);
        retry_row(name);
        new_task(name, path, shared->root_id, bytes.size(), 1048576);
        ASSERT_EQ(outcome(name, &entry), "error");
        EXPECT_EQ(entry["errorMessage"].asString(), unknown_text);
        EXPECT_TRUE(entry["outcomeUnknown"].asBool());
        EXPECT_EQ(count(query) - asked, quick_tries);
        EXPECT_EQ(count("/upload/block"), blocks);
        EXPECT_EQ(count(complete), sent);

        clear_faults();
        retry_row(name);
        new_task(name, path, shared->root_id, bytes.size(), 1048576);
        ASSERT_EQ(outcome(name), "stopped");
        EXPECT_EQ(copies(std::string("flaky-") + c.name), 1);
        EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, name))), md5_string(bytes));
        EXPECT_EQ(count(complete) - completions, quick_tries + 1);
    }
}

// A short fault run: the answers of pre-uploads and completions are lost
// after the service carried them out, for files it holds already and for
// files that go in blocks, all at once. Each file is stored once, and the
// requests stay a few per file.
TEST_F(UploadsAgainstService, AFaultRunWithLostAnswersEndsWithOneCopyPerFileAndNoRequestLoop) {
    const std::string initialize = "/cfi/fs/upload/v2/initialize";
    const std::string complete = "/cfi/fs/upload/v2/complete";
    const std::string held = pattern_bytes(6000, 51);
    new_task("run-held", local_file("run-held.bin", held), shared->root_id, held.size(), 1048576);
    ASSERT_EQ(outcome("run-held"), "stopped");

    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    for (const char* name : {"run-a", "run-b", "run-c"}) files.emplace_back(name, held);
    for (unsigned i = 0; i < 3; ++i)
        files.emplace_back("run-" + std::string(1, char('d' + i)), pattern_bytes(70000, 52 + i));
    const std::size_t pre_uploads = count(initialize), completions = count(complete);
    lose_answers(initialize, 4);
    lose_answers(complete, 2);
    for (const auto& [name, bytes] : files)
        new_task(name, local_file(name + ".bin", bytes), shared->root_id, bytes.size(), 1048576);
    for (const auto& [name, bytes] : files) {
        Json::Value entry;
        EXPECT_EQ(outcome(name, &entry), "stopped") << name << " " << entry;
        EXPECT_EQ(copies(name), 1) << name;
        EXPECT_EQ(md5_string(shared->content(shared->find_item(shared->root_id, name + ".bin"))),
                  md5_string(bytes))
            << name;
    }
    // A lost answer costs at most one more pre-upload; a stored file is never completed twice.
    EXPECT_LE(count(initialize) - pre_uploads, files.size() + 4);
    EXPECT_EQ(count(complete) - completions, 3u);
}

TEST_F(UploadsAgainstService, AFolderTreeBesideAFolderOfTheSameNameArrivesWhole) {
    // The service already holds "Photos"; the uploaded folder gets a name of its own.
    routed_queue main_window{main_window_msg::routing_name};
    transmission_tasks_manager::options o;
    o.run_scheduler = false;
    transmission_tasks_manager manager(o);
    Json::Value limits;
    limits["max_upload_file_size"] = static_cast<Json::Int64>(1 << 30);
    limits["disk_remain_size"] = static_cast<Json::Int64>(1 << 30);
    limits["max_upload_speed"] = 1048576;
    request(transmission_tasks_manager_msg::routing_name, transmission_tasks_manager_msg::set_option, limits);

    const std::string top = folder.path + "/Photos";
    std::filesystem::create_directories(top + "/2023");
    const std::string a = pattern_bytes(1000, 21), c = pattern_bytes(2000, 22);
    write_file(top + "/a.jpg", a);
    write_file(top + "/2023/c.jpg", c);
    Json::Value element;
    element["res_type"] = "folder";
    element["res_local_path"] = top;
    element["res_remote_path"] = shared->root_id;
    Json::Value control;
    control["control"] = "insert";
    control["uploads"].append(element);
    request(transmission_tasks_manager_msg::routing_name,
            transmission_tasks_manager_msg::control_transmission_tasks, control);
    manager.run_scheduler_pass();
    ASSERT_TRUE(eventually([] {
        return request(upload_controller_msg::routing_name,
                       upload_controller_msg::query_upload)["param"]["stopped"]
                   .size() == 2;
    }));

    const std::string existing = shared->find_item(shared->root_id, "Photos");
    ASSERT_FALSE(existing.empty());
    EXPECT_TRUE(shared->find_item(existing, "a.jpg").empty());
    std::string made;
    const Json::Value items = shared->tree_items();
    for (const auto& it : items) {
        const std::string id = it["resourceId"].asString();
        if (it["parentId"].asString() == shared->root_id && id != existing &&
            it["name"].asString().rfind("Photos", 0) == 0) {
            made = id;
        }
    }
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(md5_string(shared->content(shared->find_item(made, "a.jpg"))), md5_string(a));
    const std::string year = shared->find_item(made, "2023");
    ASSERT_FALSE(year.empty());
    EXPECT_EQ(md5_string(shared->content(shared->find_item(year, "c.jpg"))), md5_string(c));
}

}  // namespace
