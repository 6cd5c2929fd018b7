// The task manager against stand-ins of "main_window", "aria2_controller",
// "orlo_core" and "upload_controller" on the router. The scheduler does not
// run by itself here: each test runs its passes, and the address back-off
// records its waits instead of sleeping.
#include "transfer/transmission_tasks_manager.h"
#include "messages/aria2_controller.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "router_fakes.h"
#include "runtime/download_file_records.h"
#include "runtime/download_folder.h"
#include "runtime/download_refusals.h"
#include "runtime/held_files.h"
#include "test_io.h"
#include "transfer/local_names.h"
#include "uikit/markup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each case gets its own folder, named by pid and a serial counted across cases, and a manager
// with run_scheduler false, so a scheduler pass happens only where a test calls
// run_scheduler_pass.
class Manager : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        folder = fs::temp_directory_path() /
                 ("manager_test_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
        fs::create_directories(folder);
        transmission_tasks_manager::options o;
        o.run_scheduler = false;
        // Each back-off wait is recorded instead of slept; the lock is needed because back-offs
        // run off the test's thread.
        o.back_off_wait = [this](std::chrono::milliseconds wait) {
            std::lock_guard guard(waits_lock);
            waits.push_back(wait);
        };
        // The records of earlier cases' rows are not this case's.
        download_records().close();
        manager = std::make_unique<transmission_tasks_manager>(o);
    }
    // The manager goes first, so nothing touches the records or the folder while they are closed
    // and removed; the error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        manager.reset();
        download_records().close();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // One download request element: size 10 unless given, local path this case's folder.
    Json::Value file(const std::string& id, const std::string& name, int64_t size = 10) {
        Json::Value e;
        e["res_id"] = id;
        e["res_name"] = name;
        e["res_type"] = "file";
        e["res_size"] = static_cast<Json::Int64>(size);
        e["res_local_path"] = folder.string();
        return e;
    }
    // Both ends are included: files(1, 25) gives id1 to id25, named f1.bin to f25.bin.
    Json::Value files(int from, int to) {
        Json::Value list(Json::arrayValue);
        for (int i = from; i <= to; ++i)
            list.append(file("id" + std::to_string(i), "f" + std::to_string(i) + ".bin"));
        return list;
    }

    // An ASSERT here only leaves this helper, so a failed send does not by itself stop the calling
    // test.
    void send(const std::string& msg, const Json::Value& param, const std::string& reply_name) {
        Json::Value request;
        request["msg"] = msg;
        request["param"] = param;
        std::string reply;
        ASSERT_TRUE(send_and_wait(request, reply, transmission_tasks_manager_msg::routing_name)) << msg;
        ASSERT_EQ(json_get_string(json_parse(reply), "msg"), reply_name);
    }
    // The list goes under "<kind>s": "downloads" by default, "uploads" for kind "upload".
    void control(const std::string& word, const Json::Value& downloads,
                 const std::string& kind = "download") {
        Json::Value param;
        param["control"] = word;
        param[kind + "s"] = downloads;
        send(transmission_tasks_manager_msg::control_transmission_tasks, param,
             transmission_tasks_manager_msg::control_transmission_tasks_response);
    }

    // Notices to the main window so far, by name.
    std::vector<Json::Value> notices(const std::string& name) {
        // Drained messages are kept in seen, so later calls still return earlier notices; only
        // forget_notices clears them.
        for (auto& m : main_window.drain()) seen.push_back(m);
        std::vector<Json::Value> out;
        for (auto& m : seen)
            if (json_get_string(m, "msg") == name) out.push_back(m["param"]);
        return out;
    }
    void forget_notices() {
        main_window.drain();
        seen.clear();
    }
    static std::vector<std::string> ids(const Json::Value& tasks) {
        std::vector<std::string> out;
        for (const auto& t : tasks) out.push_back(t["res_id"].asString());
        return out;
    }
    static std::vector<std::string> names(const Json::Value& tasks) {
        std::vector<std::string> out;
        for (const auto& t : tasks) out.push_back(t["res_name"].asString());
        return out;
    }
    // Messages of one name that reached a queue, in order.
    static std::vector<Json::Value> of(routed_queue& queue, const std::string& name) {
        std::vector<Json::Value> out;
        // The whole queue is drained: messages of other names are dropped, not kept for a later
        // call.
        for (auto& m : queue.drain())
            if (json_get_string(m, "msg") == name) out.push_back(m);
        return out;
    }
    // Pushed straight to the manager's routing name as if sent by orlo_core; user_data res_id is
    // all that ties it to a download, and the service text carries tags.
    void answer_url(const std::string& id, const std::string& code, const std::string& url = "") {
        Json::Value message;
        message["msg"] = orlo_core_msg::query_download_url_response;
        message["sender"] = orlo_core_msg::routing_name;
        message["param"]["code"] = code;
        message["param"]["msg"] = "<b>failed</b> " + code;
        message["param"]["data"]["url"] = url;
        message["user_data"]["res_id"] = id;
        msg_routine_server::instance()->push_message(transmission_tasks_manager_msg::routing_name,
                                                     json_write_styled(message));
    }
    // The engine stand-in has let go of the file of each download it was
    // told to remove among the messages.
    void let_go(const std::vector<Json::Value>& sent) {
        // Only remove_task messages get an answer, echoing the gid; pauses stay unanswered.
        for (const Json::Value& m : sent) {
            if (json_get_string(m, "msg") != aria2_controller_msg::remove_task) continue;
            Json::Value answer;
            answer["msg"] = aria2_controller_msg::remove_task_response;
            answer["sender"] = aria2_controller_msg::routing_name;
            answer["param"]["gid"] = m["param"]["gid"];
            msg_routine_server::instance()->push_message(transmission_tasks_manager_msg::routing_name,
                                                         json_write_styled(answer));
        }
    }
    // The status notices so far, once there are at least n.
    std::vector<Json::Value> wait_statuses(size_t n) {
        // If the wait gives up, fewer than n come back, so callers check the size.
        std::vector<Json::Value> statuses;
        test_support::eventually([&] {
            statuses = notices(main_window_msg::transmission_tasks_status);
            return statuses.size() >= n;
        });
        return statuses;
    }
    void touch(const std::string& name, const std::string& content = "x") {
        std::ofstream(folder / name) << content;
    }
    // The file written again a second later, as the user would: the same
    // bytes, a later modification time.
    void written_later(const std::string& name) {
        const fs::path at = folder / name;
        fs::last_write_time(at, fs::last_write_time(at) + std::chrono::seconds(1));
    }
    // The file at the name is the one the client made for the row, as the
    // engine last left it with the control data beside it.
    void own(const std::string& id, const std::string& name, bool whole = false) {
        // Identifies the file now at the name, records it for the row with keep, hand_over and
        // settle, and optionally marks it whole; an empty identity fails the case.
        const fs::path at = folder / name;
        const std::string holder = at.parent_path().string(), file_name = at.filename().string();
        file_state made;
        const std::string identity = download_folder(holder, holder).identity(file_name, &made);
        ASSERT_FALSE(identity.empty()) << name;
        download_records().keep(id, identity, made);
        download_records().hand_over(id, holder, holder, file_name, -1);
        download_records().settle(id);
        if (whole) download_records().mark_whole(id);
    }

    fs::path folder;
    // Each routed_queue stands in for the component of that routing name and collects what the
    // manager sends it.
    routed_queue main_window{main_window_msg::routing_name};
    routed_queue engine{aria2_controller_msg::routing_name};
    routed_queue uploads{upload_controller_msg::routing_name};
    std::vector<Json::Value> seen;
    std::mutex waits_lock;
    std::vector<std::chrono::milliseconds> waits;
    std::unique_ptr<transmission_tasks_manager> manager;
};

TEST_F(Manager, InsertSendsValidThenBatchesOfTenAndCountsTasks) {
    // Twenty-five elements give one "valid" notice and insert notices of 10, 10 and 5; only the
    // last carries status "success", while the rows in them read "waiting".
    control("insert", files(1, 25));
    EXPECT_EQ(notices(main_window_msg::transmission_insert_valid).size(), 1u);
    auto inserts = notices(main_window_msg::transmission_tasks_insert);
    ASSERT_EQ(inserts.size(), 3u);
    EXPECT_EQ(inserts[0]["tasks"].size(), 10u);
    EXPECT_EQ(inserts[1]["tasks"].size(), 10u);
    EXPECT_EQ(inserts[2]["tasks"].size(), 5u);
    EXPECT_EQ(inserts[2]["task_status"].asString(), "success");
    EXPECT_EQ(inserts[0]["tasks"][0]["task_status"].asString(), "waiting");
    EXPECT_EQ(manager->get_task_count("download"), 25u);

    // Already waiting: nothing queued, but the request still ends with one
    // empty notice, and the user is told why.
    forget_notices();
    // All twenty are held already: one insert notice without rows, then an error notice counting
    // the 20 left out; the count stays 25.
    control("insert", files(1, 20));
    ASSERT_EQ(notices(main_window_msg::transmission_tasks_insert).size(), 2u);
    EXPECT_EQ(notices(main_window_msg::transmission_tasks_insert)[0]["tasks"].size(), 0u);
    EXPECT_EQ(notices(main_window_msg::transmission_tasks_insert)[1]["task_error_message"].asString(),
              "error_task_in_list");
    EXPECT_EQ(notices(main_window_msg::transmission_tasks_insert)[1]["count"].asUInt(), 20u);
    EXPECT_EQ(manager->get_task_count("download"), 25u);

    // Exactly twenty: 10, 10 and an empty closing notice; reinsert sends no "valid".
    forget_notices();
    // Twenty new elements fill the last batch, so a third, empty notice closes the request.
    control("reinsert", files(26, 45));
    auto sizes = notices(main_window_msg::transmission_tasks_insert);
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[2]["tasks"].size(), 0u);
    EXPECT_TRUE(notices(main_window_msg::transmission_insert_valid).empty());
}

TEST_F(Manager, TaskCountLimitRefusesAWholeRequest) {
    Json::Value option;
    option["max_download_task_count"] = 30;
    send(transmission_tasks_manager_msg::set_option, option,
         transmission_tasks_manager_msg::set_option_response);
    control("insert", files(1, 21));
    forget_notices();

    // 21 queued plus 10 would make 31, over 30, so all ten are refused in one notice of count 10;
    // 21 plus the 9 below makes exactly 30 and is taken.
    control("insert", files(100, 109));
    auto refusal = notices(main_window_msg::transmission_tasks_insert);
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(refusal[0]["task_status"].asString(), "error");
    EXPECT_EQ(refusal[0]["task_error_message"].asString(), "error_task_count_limit");
    EXPECT_EQ(refusal[0]["count"].asUInt(), 10u);
    EXPECT_TRUE(notices(main_window_msg::transmission_insert_valid).empty());
    EXPECT_EQ(manager->get_task_count("download"), 21u);

    forget_notices();
    control("insert", files(100, 108));
    EXPECT_EQ(manager->get_task_count("download"), 30u);
}

TEST_F(Manager, InsertChoosesFreeLocalNamesAndRefusesNamesLeavingTheFolder) {
    touch("a.txt");
    touch("a(1).txt");
    touch("archive.tar.gz");
    touch("README");
    Json::Value list(Json::arrayValue);
    list.append(file("1", "a.txt"));
    list.append(file("2", "archive.tar.gz"));
    list.append(file("3", "README"));
    list.append(file("4", "same.bin"));
    list.append(file("5", "same.bin"));
    list.append(file("6", "../x"));
    list.append(file("7", "a/b"));
    list.append(file("8", ".."));
    list.append(file("9", "a\\b.txt"));
    control("insert", list);
    auto inserts = notices(main_window_msg::transmission_tasks_insert);
    ASSERT_EQ(inserts.size(), 1u);
    const Json::Value& rows = inserts[0]["tasks"];
    // a.txt and a(1).txt exist, so id1 takes a(2).txt; the number goes before the last extension,
    // or at the end without one; the second same.bin takes same(1).bin; a backslash is an ordinary
    // byte. Refused rows follow the accepted ones, though "../x" came before "a\\b.txt".
    EXPECT_EQ(names(rows), (std::vector<std::string>{"a(2).txt", "archive.tar(1).gz", "README(1)", "same.bin",
                                                     "same(1).bin", "a\\b.txt", "../x", "a/b", ".."}));
    // A name that cannot be a file in the folder is an error row, never queued.
    for (Json::ArrayIndex i = 0; i < rows.size(); ++i) {
        // Rows 0 to 5 are accepted and 6 to 8 are the three refused names; six tasks are queued.
        const bool refused = i >= 6;
        EXPECT_EQ(rows[i]["task_status"].asString(), refused ? "error" : "waiting") << i;
        EXPECT_EQ(rows[i]["task_error_message"].asString(),
                  refused ? "<f 1><c #FF0000>下载失败，文件名无法用作本地文件名</c></f>" : "")
            << i;
    }
    EXPECT_EQ(manager->get_task_count("download"), 6u);
}

// The engine writes "<file>.aria2__temp" beside a download: a name of 255
// bytes fits the disk, but its control data would not.
TEST_F(Manager, InsertRefusesNamesThatLeaveTheEngineNoRoomBesideThem) {
    // name_of gives exactly that many bytes. 243 plus the twelve of ".aria2__temp" make 255, so
    // "fits" is the longest to pass; 244 and 255 are over, and a taken 243-byte name gains "(1)"
    // to reach 246.
    auto name_of = [](char c, size_t bytes) { return std::string(bytes - 4, c) + ".bin"; };
    touch(name_of('t', 243));
    Json::Value list(Json::arrayValue);
    list.append(file("fits", name_of('f', 243)));
    list.append(file("over", name_of('o', 244)));
    list.append(file("disk", name_of('d', 255)));
    list.append(file("numbered", name_of('t', 243)));
    control("insert", list);
    std::map<std::string, Json::Value> rows;
    for (auto& n : notices(main_window_msg::transmission_tasks_insert))
        for (const auto& t : n["tasks"]) rows[t["res_id"].asString()] = t;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows["fits"]["task_status"].asString(), "waiting");
    for (const char* id : {"over", "disk", "numbered"}) {
        EXPECT_EQ(rows[id]["task_status"].asString(), "error") << id;
        EXPECT_EQ(rows[id]["task_error_message"].asString(),
                  "<f 1><c #FF0000>下载失败，文件名无法用作本地文件名</c></f>")
            << id;
    }
    EXPECT_EQ(manager->waiting_ids("download"), std::vector<std::string>{"fits"});
    EXPECT_EQ(manager->get_task_count("download"), 1u);
}

TEST_F(Manager, StartAndStartAllLeaveANameTheDiskCannotHoldAlone) {
    Json::Value list(Json::arrayValue);
    // 240 letters and ".bin" make 244 bytes, one over; 239 make 243. start runs "fits" and refuses
    // "over"; start_all refuses "over" again and adds nothing for the running "fits".
    list.append(file("over", std::string(240, 'o') + ".bin"));
    list.append(file("fits", std::string(239, 'f') + ".bin"));
    control("start", list);
    EXPECT_EQ(manager->active_ids("download"), std::vector<std::string>{"fits"});
    control("start_all", list);
    EXPECT_TRUE(manager->waiting_ids("download").empty());
    EXPECT_EQ(manager->get_task_count("download"), 1u);
}

TEST_F(Manager, SchedulerStartsFiveAsksForAddressesAndHandsThemToTheEngine) {
    routed_queue core(orlo_core_msg::routing_name);
    control("insert", files(1, 6));
    // One pass fills the five running slots in insertion order and queries each address; id6
    // waits.
    manager->run_scheduler_pass();
    EXPECT_EQ(manager->active_ids("download"), (std::vector<std::string>{"id1", "id2", "id3", "id4", "id5"}));
    EXPECT_EQ(manager->waiting_ids("download"), (std::vector<std::string>{"id6"}));
    auto queries = of(core, orlo_core_msg::query_download_url);
    ASSERT_EQ(queries.size(), 5u);
    // answer_url sets only user_data, so an answer reaches its download through the res_id the
    // query put there.
    EXPECT_EQ(queries[0]["param"]["res_id"].asString(), "id1");
    EXPECT_EQ(queries[0]["user_data"]["res_id"].asString(), "id1");

    answer_url("id2", "10200", "https://files.example/2");
    // A usable answer for id2 becomes a new_task whose gid is the res_id, with the row's name and
    // folder; max_connection and pause go as strings.
    Json::Value added = engine.wait_for(aria2_controller_msg::new_task);
    ASSERT_TRUE(added.isObject());
    const Json::Value& p = added["param"];
    EXPECT_EQ(p["gid"].asString(), "id2");
    EXPECT_EQ(p["download_url"].asString(), "https://files.example/2");
    EXPECT_EQ(p["out_file_name"].asString(), "f2.bin");
    EXPECT_EQ(p["save_folder"].asString(), folder.string());
    EXPECT_EQ(p["max_connection"].asString(), "2");
    EXPECT_EQ(p["pause"].asString(), "false");
    EXPECT_EQ(p["max_download_speed"].asUInt(), 65536u);

    // A plain-HTTP address is no usable answer: the query is repeated.
    answer_url("id3", "10200", "http://files.example/3");
    Json::Value again = core.wait_for(orlo_core_msg::query_download_url);
    EXPECT_EQ(again["param"]["res_id"].asString(), "id3");
}

TEST_F(Manager, StartingASixthMakesRoomWithTheLastActiveWhichResumesFirst) {
    routed_queue core(orlo_core_msg::routing_name);
    control("insert", files(1, 7));
    // Seven inserted, one pass: id1 to id5 run, id6 and id7 wait; engine messages and notices are
    // cleared so only the start's effects are checked.
    manager->run_scheduler_pass();
    engine.drain();
    forget_notices();

    Json::Value start(Json::arrayValue);
    start.append(file("id7", "f7.bin"));
    // Starting id7 with all slots full takes the last active, id5: the engine gets pause_task then
    // remove_task for it, it goes to the front of the waiting list before id6, and id7 takes its
    // slot.
    control("start", start);
    EXPECT_EQ(manager->active_ids("download"), (std::vector<std::string>{"id1", "id2", "id3", "id4", "id7"}));
    EXPECT_EQ(manager->waiting_ids("download"), (std::vector<std::string>{"id5", "id6"}));
    auto to_engine = engine.drain();
    ASSERT_EQ(to_engine.size(), 2u);
    EXPECT_EQ(to_engine[0]["msg"].asString(), aria2_controller_msg::pause_task);
    EXPECT_EQ(to_engine[0]["param"]["gid"].asString(), "id5");
    EXPECT_EQ(to_engine[1]["msg"].asString(), aria2_controller_msg::remove_task);
    auto statuses = notices(main_window_msg::transmission_tasks_status);
    ASSERT_EQ(statuses.size(), 1u) << "the one that made room reads waiting once the engine let go of it";
    EXPECT_EQ(statuses[0]["tasks"][0]["res_id"].asString(), "id7");
    EXPECT_EQ(statuses[0]["tasks"][0]["task_status"].asString(), "waiting");

    // A freed slot goes to the one that made room, once the engine let go of it.
    Json::Value remove(Json::arrayValue);
    Json::Value done = file("id1", "f1.bin");
    done["task_status"] = "completed";
    remove.append(done);
    control("remove", remove);
    // id1 leaves, but id5 is still held by the engine, so the pass gives the freed slot to id6.
    manager->run_scheduler_pass();
    EXPECT_EQ(manager->active_ids("download").back(), "id6");
    // Answering id5's removal makes it read waiting in a second status notice.
    let_go(to_engine);
    statuses = wait_statuses(2);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1]["tasks"][0]["res_id"].asString(), "id5");
    EXPECT_EQ(statuses[1]["tasks"][0]["task_status"].asString(), "waiting");
    Json::Value second = file("id6", "f6.bin");
    second["task_status"] = "completed";
    remove[0] = second;
    // Removing id6 frees a slot again, and now the released id5 takes it.
    control("remove", remove);
    manager->run_scheduler_pass();
    EXPECT_EQ(manager->active_ids("download").back(), "id5");
}

// Downloads and uploads share these controls; where they run differs: a
// download is stopped in the engine by a pause and a removal, an upload in its
// controller by a pause alone, and a restart of all uploads comes back as an
// insertion.
TEST_F(Manager, EachKindIsStoppedAndRestartedWhereItRuns) {
    routed_queue core(orlo_core_msg::routing_name);
    struct row {
        std::string kind, control, expected_messages, notice;
    };
    // Each row: kind, control, the runner's messages expected in order separated by spaces, and
    // the window notice as "<name>:<task_status>", empty when none is expected.
    const row rows[] = {
        {"download", "pause", "pause_task remove_task", "transmission_tasks_status:pause"},
        {"upload", "pause", upload_controller_msg::pause_task, "transmission_tasks_status:pause"},
        {"download", "pause_all", "pause_task remove_task", "transmission_tasks_status:pause"},
        {"upload", "pause_all", upload_controller_msg::pause_task, "transmission_tasks_status:pause"},
        {"download", "remove", "pause_task remove_task", ""},
        {"upload", "remove", "pause_task remove_task", ""},
        {"download", "limit", "pause_task remove_task", "transmission_tasks_status:waiting"},
        {"download", "start_all", "", "transmission_tasks_status:waiting"},
        {"upload", "start_all", "", "transmission_tasks_insert:waiting"},
    };
    // A fresh id per row, t1 to t9, keeps each row apart from earlier rows' tasks.
    int serial = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind + " " + r.control);
        routed_queue& runner = r.kind == "download" ? engine : uploads;
        const std::string id = "t" + std::to_string(++serial);
        Json::Value one(Json::arrayValue);
        one.append(file(id, id + ".bin"));
        control("start", one, r.kind);
        // start_all needs a paused task: pause it, answer the engine, and wait for its two status
        // notices first.
        if (r.control == "start_all") {
            control("pause", one, r.kind);
            let_go(runner.drain());
            ASSERT_EQ(wait_statuses(2).size(), 2u);
        }
        runner.drain();
        forget_notices();

        // A running limit of 0 puts the task back to wait; 5 lets it run again, which first asks
        // orlo_core for its address, so the engine sees only the pause and removal.
        if (r.control == "limit") {
            Json::Value limit;
            limit["max_downloading_task_count"] = 0;
            send(transmission_tasks_manager_msg::set_global_option, limit,
                 transmission_tasks_manager_msg::set_global_option_response);
            limit["max_downloading_task_count"] = 5;
            send(transmission_tasks_manager_msg::set_global_option, limit,
                 transmission_tasks_manager_msg::set_global_option_response);
        } else {
            control(r.control, one, r.kind);
        }
        std::string sent;
        const std::vector<Json::Value> to_runner = runner.drain();
        for (auto& m : to_runner) {
            // Downloads are named by gid, uploads by res_id; both must carry the row's id.
            EXPECT_EQ(m["param"][r.kind == "download" ? "gid" : "res_id"].asString(), id);
            sent += (sent.empty() ? "" : " ") + m["msg"].asString();
        }
        EXPECT_EQ(sent, r.expected_messages);
        std::string notice;
        const auto read_notice = [&] {
            for (auto& m : main_window.drain())
                notice = m["msg"].asString() + ":" + m["param"]["tasks"][0]["task_status"].asString();
            return !notice.empty();
        };
        // A download stopped in the engine reads so once the engine let go of its file.
        if (r.kind == "download" && sent.find(aria2_controller_msg::remove_task) != std::string::npos) {
            // No notice may come before the engine answers; afterwards only rows that expect one
            // wait for it.
            EXPECT_FALSE(read_notice()) << notice;
            let_go(to_runner);
            if (!r.notice.empty()) test_support::eventually(read_notice);
        } else {
            read_notice();
        }
        EXPECT_EQ(notice, r.notice);

        // A completed removal ends the row's task, so the next row starts from a count of 0.
        Json::Value gone(Json::arrayValue);
        Json::Value removal = file(id, id + ".bin");
        removal["task_status"] = "completed";
        gone.append(removal);
        control("remove", gone, r.kind);
        EXPECT_EQ(manager->get_task_count(r.kind), 0u);
        runner.drain();
        core.drain();
        forget_notices();
    }
}

// A download reads stopped only once the engine has let go of its file: what
// the manager says of the task meanwhile comes after that, and the task goes
// to the engine again only then. A removal the engine controller never
// answers is taken as done after its limit.
TEST_F(Manager, ADownloadReadsPausedOnlyOnceTheEngineLetGoOfItsFile) {
    routed_queue core(orlo_core_msg::routing_name);
    control("insert", files(1, 2));
    manager->run_scheduler_pass();
    engine.drain();
    forget_notices();

    // start_all follows before the engine has answered the pause, so the pass may run only id2.
    control("pause", files(1, 1));
    const std::vector<Json::Value> stopped = engine.drain();
    control("start_all", files(1, 1));
    manager->run_scheduler_pass();
    EXPECT_EQ(manager->active_ids("download"), std::vector<std::string>{"id2"})
        << "handed to the engine again while it may still write";
    EXPECT_TRUE(notices(main_window_msg::transmission_tasks_status).empty())
        << "shown before the engine let go";

    // Once the engine lets go, the pause notice and then the waiting one come in that order, and
    // the next pass runs id1 after id2.
    let_go(stopped);
    const auto statuses = wait_statuses(2);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0]["tasks"][0]["task_status"].asString(), "pause");
    EXPECT_EQ(statuses[1]["tasks"][0]["task_status"].asString(), "waiting");
    manager->run_scheduler_pass();
    EXPECT_EQ(manager->active_ids("download"), (std::vector<std::string>{"id2", "id1"}));

    // A second manager whose engine_answer_limit is zero: the pause goes unanswered, and the next
    // pass takes the removal as done and reports the task paused.
    manager.reset();
    transmission_tasks_manager::options unanswered;
    unanswered.run_scheduler = false;
    unanswered.engine_answer_limit = 0ms;
    manager = std::make_unique<transmission_tasks_manager>(unanswered);
    control("insert", files(3, 3));
    manager->run_scheduler_pass();
    forget_notices();
    control("pause", files(3, 3));
    EXPECT_TRUE(notices(main_window_msg::transmission_tasks_status).empty());
    manager->run_scheduler_pass();
    const auto late = wait_statuses(1);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0]["tasks"][0]["task_status"].asString(), "pause");
}

// A download handed to the engine controller that the engine cannot take
// fails with a text that says why and what helps, instead of waiting for
// ever; its kind says the row itself did not fail, and it frees its slot, so
// that a later start goes to the engine again.
TEST_F(Manager, ADownloadTheEngineCannotTakeFailsWithWhyAndFreesItsSlot) {
    struct refusal_case {
        const char* reason;  // nullptr: none given
        const char* text;
    };
    const refusal_case cases[] = {
        {nullptr, download_engine_unavailable_text},
        {aria2_controller_msg::refused_engine_missing, download_engine_missing_text},
        {aria2_controller_msg::refused_ports_taken, download_ports_taken_text},
        {aria2_controller_msg::refused_engine_busy, download_engine_busy_text},
    };
    routed_queue core(orlo_core_msg::routing_name);
    control("insert", files(1, 1));
    manager->run_scheduler_pass();
    // Each case reuses id1: the first answer follows the pass above, later ones the start at the
    // end of the previous case.
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.reason ? c.reason : "no reason");
        answer_url("id1", "10200", "https://files.example/1");
        ASSERT_FALSE(engine.wait_for(aria2_controller_msg::new_task).isNull());
        forget_notices();
        Json::Value refused;
        refused["msg"] = aria2_controller_msg::new_task_response;
        refused["sender"] = aria2_controller_msg::routing_name;
        refused["param"]["gid"] = "id1";
        // started false is the refusal; without a reason the general unavailable text is expected.
        refused["param"]["started"] = false;
        if (c.reason) refused["param"]["reason"] = c.reason;
        msg_routine_server::instance()->push_message(transmission_tasks_manager_msg::routing_name,
                                                     json_write_styled(refused));
        const auto statuses = wait_statuses(1);
        ASSERT_EQ(statuses.size(), 1u);
        const Json::Value& failed = statuses[0]["tasks"][0];
        EXPECT_EQ(failed["task_status"].asString(), "error");
        EXPECT_EQ(failed["task_error_message"].asString(), c.text);
        EXPECT_EQ(failed["task_error_type"].asString(), engine_refused_error);
        // The refused task leaves the running slots and the count, so the start below runs it
        // again.
        EXPECT_TRUE(manager->active_ids("download").empty());
        EXPECT_EQ(manager->get_task_count("download"), 0u);
        control("start", files(1, 1));
        EXPECT_EQ(manager->active_ids("download"), std::vector<std::string>{"id1"});
    }
}

TEST_F(Manager, LoweringTheRunningLimitRequeuesAtTheFrontAndRaisingRefills) {
    routed_queue core(orlo_core_msg::routing_name);
    control("insert", files(1, 6));
    // Six inserted: id1 to id5 run and id6 waits.
    manager->run_scheduler_pass();
    forget_notices();

    Json::Value limit;
    limit["max_downloading_task_count"] = 2;
    send(transmission_tasks_manager_msg::set_global_option, limit,
         transmission_tasks_manager_msg::set_global_option_response);
    // Lowering to 2 puts the last three back at the front, each in front of the one before, so the
    // list reads id5, id4, id3, then id6.
    EXPECT_EQ(manager->active_ids("download"), (std::vector<std::string>{"id1", "id2"}));
    EXPECT_EQ(manager->waiting_ids("download"), (std::vector<std::string>{"id5", "id4", "id3", "id6"}));
    let_go(engine.drain());
    // Each put-back row reads waiting once the engine has let go of it. The
    // engine's answers are handled on either router thread, so the rows'
    // notices come in any order among them: only each row's own are ordered.
    auto statuses = wait_statuses(3);
    ASSERT_EQ(statuses.size(), 3u);
    std::set<std::string> now_waiting;
    for (const Json::Value& status : statuses) {
        ASSERT_EQ(status["tasks"].size(), 1u);
        EXPECT_EQ(status["tasks"][0]["task_status"].asString(), "waiting");
        now_waiting.insert(status["tasks"][0]["res_id"].asString());
    }
    EXPECT_EQ(now_waiting, (std::set<std::string>{"id3", "id4", "id5"}));
    // At the limit the pass starts nothing: two keep running.
    manager->run_scheduler_pass();
    EXPECT_EQ(manager->active_ids("download").size(), 2u);

    limit["max_downloading_task_count"] = 4;
    send(transmission_tasks_manager_msg::set_global_option, limit,
         transmission_tasks_manager_msg::set_global_option_response);
    // Raising to 4 refills from the front of the list: id5 and then id4.
    manager->run_scheduler_pass();
    EXPECT_EQ(manager->active_ids("download"), (std::vector<std::string>{"id1", "id2", "id5", "id4"}));
}

TEST_F(Manager, AddressBackOffRunsFiftyRepeatsThenFailsWithTheMessage) {
    routed_queue core(orlo_core_msg::routing_name);
    control("insert", files(1, 1));
    manager->run_scheduler_pass();
    ASSERT_FALSE(core.wait_for(orlo_core_msg::query_download_url).isNull());
    // Fifty-one failing answers: each of the first fifty brings a new query, the fifty-first ends
    // the task in error.
    for (int attempt = 1; attempt <= 51; ++attempt) {
        answer_url("id1", "60000");
        if (attempt <= 50) {
            ASSERT_FALSE(core.wait_for(orlo_core_msg::query_download_url).isNull()) << attempt;
        }
    }
    Json::Value status;
    test_support::eventually([&] {
        auto s = notices(main_window_msg::transmission_tasks_status);
        if (!s.empty()) status = s.back();
        return !status.isNull();
    });
    ASSERT_FALSE(status.isNull());
    // The stored text's plain form still holds "<b>" and "</b>", so the service's tags are shown
    // as text rather than read as markup.
    EXPECT_EQ(status["tasks"][0]["task_status"].asString(), "error");
    // The row shows the service's words as they came, markup and all.
    EXPECT_EQ(uikit::parse_markup(status["tasks"][0]["task_error_message"].asString()).plain(),
              "<b>failed</b> 60000");
    EXPECT_TRUE(manager->active_ids("download").empty());

    // Fifty recorded waits: 1 s, eight of 2 s, twenty of 5 s, twenty of 10 s and a last of zero, 1
    // + 8 + 20 + 20 + 1.
    std::vector<std::chrono::milliseconds> expected{1s};
    expected.insert(expected.end(), 8, 2s);
    expected.insert(expected.end(), 20, 5s);
    expected.insert(expected.end(), 20, 10s);
    expected.push_back(0s);
    std::lock_guard guard(waits_lock);
    EXPECT_EQ(waits, expected);
}

TEST_F(Manager, AddressBackOffLeavesTheRouterThreadsToControlRequests) {
    // Each back-off wait lasts until the test ends it.
    std::mutex gate_lock;
    std::condition_variable gate_cv;
    bool open = false;
    int waiting = 0;
    auto release = [&] {
        std::lock_guard guard(gate_lock);
        open = true;
        gate_cv.notify_all();
    };
    transmission_tasks_manager::options o;
    o.run_scheduler = false;
    // Each back-off wait counts itself and blocks until release opens the gate; once opened it
    // stays open.
    o.back_off_wait = [&](std::chrono::milliseconds) {
        std::unique_lock guard(gate_lock);
        ++waiting;
        gate_cv.wait(guard, [&] { return open; });
    };
    manager.reset();  // one component of the name at a time
    manager = std::make_unique<transmission_tasks_manager>(o);
    // The deleter opens the gate when the test body ends, after a failed assertion too, so no wait
    // is left blocked when TearDown destroys the manager.
    std::shared_ptr<void> open_at_end(nullptr, [&](void*) { release(); });

    routed_queue core(orlo_core_msg::routing_name);
    control("insert", files(1, 2));
    manager->run_scheduler_pass();
    ASSERT_FALSE(core.wait_for(orlo_core_msg::query_download_url).isNull());
    ASSERT_FALSE(core.wait_for(orlo_core_msg::query_download_url).isNull());
    answer_url("id1", "60000");
    answer_url("id2", "60000");
    // A back-off is being waited out (one at a time, on the back-off thread).
    ASSERT_TRUE(test_support::eventually([&] {
        std::lock_guard guard(gate_lock);
        return waiting == 1;
    }));

    // The removal is answered and takes effect while a back-off blocks, so the wait does not hold
    // the router threads.
    Json::Value removal(Json::arrayValue);
    Json::Value gone;
    gone["res_id"] = "id1";
    gone["task_status"] = "waiting";
    removal.append(gone);
    control("remove", removal);
    EXPECT_EQ(manager->active_ids("download"), std::vector<std::string>{"id2"});

    // With the gate open the back-off ends and id2's address is asked for again.
    release();
    Json::Value again = core.wait_for(orlo_core_msg::query_download_url);
    ASSERT_TRUE(again.isObject()) << "the address is asked for again once the wait is over";
}

// A folder download whose tree cannot be listed whole, from a scripted service.
struct broken_tree_case {
    const char* what;
    // Gives the page for a parent and page number; a null value makes the scripted service answer
    // code 50000 without data.
    std::function<Json::Value(const std::string& parent, unsigned page)> data;
    const char* text;
};

Json::Value folder_item(const std::string& id) {
    Json::Value item;
    item["resourceType"] = 1;
    item["resourceId"] = id;
    item["name"] = id;
    return item;
}

Json::Value file_item(const std::string& id) {
    Json::Value item;
    item["resourceType"] = 2;
    item["resourceId"] = id;
    item["name"] = id + ".bin";
    item["size"] = 3;
    return item;
}

// totalCount follows the item count; pages defaults to 1 and may disagree with the items.
Json::Value one_page(std::initializer_list<Json::Value> items, Json::Value pages = 1) {
    Json::Value data;
    data["totalPageCount"] = pages;
    data["totalCount"] = static_cast<Json::UInt>(items.size());
    data["data"] = Json::Value(Json::arrayValue);
    for (const auto& item : items) data["data"].append(item);
    return data;
}

TEST_F(Manager, AFolderTreeThatCannotBeListedWholeFailsAsOneTaskAndQueuesNothingOfIt) {
    const broken_tree_case cases[] = {
        {"a folder inside itself",
         [](const std::string& parent, unsigned) {
             // top lists a file and "inner", and inner lists a file and "top", so the walk meets
             // top again below itself.
             return one_page({file_item(parent + "-f"), folder_item(parent == "top" ? "inner" : "top")});
         },
         "<f 1><c #FF0000>下载失败，文件夹层级过深或包含自身</c></f>"},
        {"folders without end",
         [](const std::string& parent, unsigned) {
             // Every folder lists a subfolder of its own, so the depth grows until the depth limit
             // refuses it.
             return one_page({file_item(parent + "-f"), folder_item(parent + "-d")});
         },
         "<f 1><c #FF0000>文件夹层级不能超过20</c></f>"},
        {"a page that never comes",
         [](const std::string& parent, unsigned page) {
             // Page 1 claims two pages and 60 items but holds 50; page 2 is answered with a
             // failure, so the listing never completes.
             if (page == 2) return Json::Value();
             Json::Value data = one_page({}, 2);
             for (int i = 0; i < 50; ++i) data["data"].append(file_item(parent + "-f" + std::to_string(i)));
             data["totalCount"] = 60;
             return data;
         },
         "<f 1><c #FF0000>下载失败，无法获取完整的文件夹列表</c></f>"},
        {"a page count past the items",
         [](const std::string& parent, unsigned) {
             // One item under a page count of 2^62: far more pages than one item fills.
             return one_page({file_item(parent + "-f")}, Json::Value(Json::UInt64(1) << 62));
         },
         "<f 1><c #FF0000>下载失败，文件夹列表的页数不合理</c></f>"},
        {"a page count past the ceiling",
         [](const std::string& parent, unsigned) {
             Json::Value data = one_page({file_item(parent + "-f")}, Json::Value(Json::UInt64(1) << 62));
             // Without totalCount the items cannot contradict the page count, so only a bound on
             // pages can refuse it.
             data.removeMember("totalCount");
             return data;
         },
         "<f 1><c #FF0000>下载失败，文件夹列表的页数不合理</c></f>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // TearDown and SetUp give each case a fresh folder, records and manager; the scripted
        // service lives only for this case.
        TearDown();
        SetUp();
        forget_notices();
        scripted_component core(
            orlo_core_msg::routing_name, [&c](const Json::Value& m) -> std::optional<Json::Value> {
                if (m["msg"].asString() != orlo_core_msg::enum_remote_files) return std::nullopt;
                Json::Value data = c.data(m["param"]["parent_id"].asString(), m["param"]["page"].asUInt());
                Json::Value reply;
                reply["msg"] = orlo_core_msg::enum_remote_files_response;
                reply["param"]["code"] = data.isNull() ? "50000" : "10200";
                if (!data.isNull()) reply["param"]["data"] = data;
                return reply;
            });
        Json::Value list(Json::arrayValue);
        Json::Value top;
        top["res_id"] = "top";
        top["res_name"] = "top";
        top["res_type"] = "folder";
        top["res_local_path"] = folder.string();
        list.append(top);
        // A file beside the folder in the same request must still be queued whatever happens to
        // the folder.
        list.append(file("beside", "beside.bin"));
        control("insert", list);

        std::vector<Json::Value> listed;
        for (auto& n : notices(main_window_msg::transmission_tasks_insert))
            for (const auto& t : n["tasks"]) listed.push_back(t);
        ASSERT_EQ(listed.size(), 2u);
        // The file row comes first and the folder's error row after it; none of the folder's files
        // is queued.
        EXPECT_EQ(listed[0]["res_id"].asString(), "beside");
        EXPECT_EQ(listed[0]["task_status"].asString(), "waiting");
        EXPECT_EQ(listed[1]["res_id"].asString(), "top");
        EXPECT_EQ(listed[1]["task_status"].asString(), "error");
        EXPECT_EQ(listed[1]["task_error_message"].asString(), c.text);
        EXPECT_EQ(manager->waiting_ids("download"), std::vector<std::string>{"beside"});
        EXPECT_EQ(manager->get_task_count("download"), 1u);
        // Fewer than 200 requests: each broken tree is abandoned early, not walked on.
        EXPECT_LT(core.received().size(), 200u);
    }
}

TEST_F(Manager, MissingRemoteFileEndsTheTaskWithItsText) {
    routed_queue core(orlo_core_msg::routing_name);
    control("insert", files(1, 1));
    manager->run_scheduler_pass();
    // "30603" ends the task at once with the missing-file text, and nothing is handed to the
    // engine.
    answer_url("id1", "30603");
    Json::Value status = main_window.wait_for(main_window_msg::transmission_tasks_status);
    ASSERT_TRUE(status.isObject());
    EXPECT_EQ(status["param"]["tasks"][0]["task_status"].asString(), "error");
    EXPECT_EQ(status["param"]["tasks"][0]["task_error_message"].asString(),
              "<f 1><c #FF0000>下载失败，文件不存在！</c></f>");
    EXPECT_TRUE(manager->active_ids("download").empty());
    EXPECT_TRUE(of(engine, aria2_controller_msg::new_task).empty());
}

TEST_F(Manager, FinishNoticesComeOnceAndNotAfterPauseOrClear) {
    routed_queue core(orlo_core_msg::routing_name);
    control("insert", files(1, 2));
    manager->run_scheduler_pass();
    forget_notices();

    // A "retry" removal keeps the task running and counted.
    Json::Value retry(Json::arrayValue);
    Json::Value r = file("id1", "f1.bin");
    r["task_status"] = "retry";
    retry.append(r);
    control("remove", retry);
    EXPECT_EQ(manager->active_ids("download").size(), 2u);
    EXPECT_EQ(manager->get_task_count("download"), 2u);

    Json::Value done(Json::arrayValue);
    for (auto id : {"id1", "id2"}) {
        Json::Value d = file(id, "x");
        d["task_status"] = "completed";
        done.append(d);
    }
    // Both completed removals end their tasks; two passes follow, yet each finish notice comes
    // once.
    control("remove", done);
    EXPECT_EQ(manager->get_task_count("download"), 0u);
    manager->run_scheduler_pass();
    manager->run_scheduler_pass();
    EXPECT_EQ(notices(main_window_msg::download_tasks_finish).size(), 1u);
    EXPECT_EQ(notices(main_window_msg::transmission_tasks_finish).size(), 1u);

    // Pausing the only running download is no finish.
    forget_notices();
    control("insert", files(3, 3));
    manager->run_scheduler_pass();
    control("pause", files(3, 3));
    // The paused task is held, not running: once the engine lets go, the pass finds nothing
    // running but sends no finish notice.
    EXPECT_EQ(manager->held_ids("download"), (std::vector<std::string>{"id3"}));
    let_go(engine.drain());
    auto statuses = wait_statuses(1);
    manager->run_scheduler_pass();
    EXPECT_TRUE(notices(main_window_msg::download_tasks_finish).empty());
    EXPECT_TRUE(notices(main_window_msg::transmission_tasks_finish).empty());
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0]["tasks"][0]["task_status"].asString(), "pause");
}

TEST_F(Manager, ClearDropsEverythingAndTellsTheEngineSafeExit) {
    routed_queue core(orlo_core_msg::routing_name);
    Json::Value limit;
    limit["max_downloading_task_count"] = 2;
    send(transmission_tasks_manager_msg::set_global_option, limit,
         transmission_tasks_manager_msg::set_global_option_response);
    control("insert", files(1, 7));
    manager->run_scheduler_pass();
    // With two running slots, id1 and id2 run; pause_all with files 3 to 5 holds those three and
    // leaves id6 and id7 waiting.
    control("pause_all", files(3, 5));
    EXPECT_EQ(manager->held_ids("download").size(), 3u);
    EXPECT_EQ(manager->waiting_ids("download").size(), 2u);
    EXPECT_EQ(manager->active_ids("download").size(), 2u);
    EXPECT_EQ(manager->get_task_count("download"), 7u);
    engine.drain();
    forget_notices();

    send(transmission_tasks_manager_msg::clear_all_transmission_tasks, Json::Value(),
         transmission_tasks_manager_msg::clear_all_transmission_tasks_response);
    EXPECT_TRUE(manager->held_ids("download").empty());
    EXPECT_TRUE(manager->waiting_ids("download").empty());
    EXPECT_TRUE(manager->active_ids("download").empty());
    EXPECT_EQ(manager->get_task_count("download"), 0u);
    // Only the two running downloads reach the engine, each as a remove_task with res_status
    // "safe_exit"; held and waiting ones need no message.
    auto to_engine = engine.drain();
    ASSERT_EQ(to_engine.size(), 2u);
    for (auto& m : to_engine) {
        EXPECT_EQ(m["msg"].asString(), aria2_controller_msg::remove_task);
        EXPECT_EQ(m["param"]["res_status"].asString(), "safe_exit");
    }
    // Cleared tasks neither finish nor fail: the pass after the clear sends no notice of either.
    manager->run_scheduler_pass();
    EXPECT_TRUE(notices(main_window_msg::download_tasks_finish).empty());
    EXPECT_TRUE(notices(main_window_msg::transmission_tasks_finish).empty());
    EXPECT_TRUE(notices(main_window_msg::transmission_tasks_status).empty());
}

TEST_F(Manager, DiskCheckFailsForAMissingFolderOrTooLittleRoom) {
    routed_queue core(orlo_core_msg::routing_name);
    Json::Value list(Json::arrayValue);
    Json::Value no_folder = file("a", "a.bin");
    // "a" has no folder and "b" asks for 2^62 bytes; both fail the disk check at the pass with one
    // text, and only "c" runs.
    no_folder["res_local_path"] = "";
    list.append(no_folder);
    list.append(file("b", "b.bin", int64_t(1) << 62));
    list.append(file("c", "c.bin"));
    control("insert", list);
    forget_notices();
    manager->run_scheduler_pass();
    auto statuses = notices(main_window_msg::transmission_tasks_status);
    ASSERT_EQ(statuses.size(), 2u);
    for (auto& s : statuses) {
        EXPECT_EQ(s["tasks"][0]["task_status"].asString(), "error");
        EXPECT_EQ(s["tasks"][0]["task_error_message"].asString(),
                  "<f 1><c #FF0000>磁盘空间不足，请清理后重试</c></f>");
    }
    EXPECT_EQ(manager->active_ids("download"), (std::vector<std::string>{"c"}));
}

// A start deletes only a partial file of its own that the engine cannot
// continue (no control data); a file it is not known to have written is
// neither deleted nor written into: its row fails instead, also when the row
// recorded bytes (a restored row: nothing tells its file from the user's).
TEST_F(Manager, StartDropsItsOwnPartialFileWithoutControlData) {
    routed_queue core(orlo_core_msg::routing_name);
    touch("orphan.bin", "partial");
    touch("kept.bin", "partial");
    touch("kept.bin.aria2", "control");
    // Only kept.bin is recorded as the client's own, with control data beside it; orphan.bin and
    // foreign.bin are unknown to the records.
    own("2", "kept.bin");
    touch("foreign.bin", "the user's");
    // Neither the row of a refused folder, which never had a file of its own,
    // nor a row whose folder leads elsewhere deletes the user's files.
    touch("evil", "the user's");
    touch("victim.bin", "the user's");
    fs::create_directories(folder / "sub");
    Json::Value list(Json::arrayValue);
    Json::Value orphan = file("1", "orphan.bin");
    orphan["res_completed_length"] = 7;
    list.append(orphan);
    list.append(file("2", "kept.bin"));
    Json::Value refused_folder = file("3", "evil");
    refused_folder["res_type"] = "folder";
    list.append(refused_folder);
    Json::Value elsewhere = file("4", "victim.bin");
    // "sub/.." reaches the case folder through a subfolder; such a path fails with the link text
    // before victim.bin is touched.
    elsewhere["res_local_path"] = (folder / "sub" / "..").string();
    elsewhere["res_completed_length"] = 7;
    list.append(elsewhere);
    list.append(file("5", "foreign.bin"));
    control("start", list);
    // orphan.bin still reads "partial": recorded bytes do not make an unknown file the row's to
    // delete.
    EXPECT_EQ(test_support::read_file((folder / "orphan.bin").string()), "partial");
    EXPECT_TRUE(fs::exists(folder / "kept.bin"));
    // The folder row named "evil" never deletes the file at that name.
    EXPECT_TRUE(fs::exists(folder / "evil"));
    EXPECT_EQ(test_support::read_file((folder / "victim.bin").string()), "the user's");
    EXPECT_EQ(test_support::read_file((folder / "foreign.bin").string()), "the user's");
    std::map<std::string, std::string> failed;
    std::vector<std::string> started;
    for (auto& notice : notices(main_window_msg::transmission_tasks_status))
        for (const auto& t : notice["tasks"]) {
            if (t["task_status"].asString() == "error")
                failed[t["res_id"].asString()] = t["task_error_message"].asString();
            else
                started.push_back(t["res_id"].asString());
        }
    // Rows 2 and 3 start; rows 1 and 5 fail with the foreign-file text and row 4 on its path,
    // leaving two tasks.
    EXPECT_EQ(started, (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(failed["1"], "<f 1><c #FF0000>下载失败，本地已有同名文件</c></f>");
    EXPECT_EQ(failed["4"], "<f 1><c #FF0000>路径含链接或非普通文件</c></f>");
    EXPECT_EQ(failed["5"], "<f 1><c #FF0000>下载失败，本地已有同名文件</c></f>");
    // Two address queries, for rows 2 and 3 only.
    EXPECT_EQ(of(core, orlo_core_msg::query_download_url).size(), 2u);
    EXPECT_EQ(manager->get_task_count("download"), 2u);

    // A file the user saves under the name of a download that has written
    // nothing yet, while its address is asked for, is not handed to the engine.
    Json::Value late(Json::arrayValue);
    late.append(file("6", "late.bin"));
    // Row 6 has no file yet, so it starts and sends the only new query.
    control("start", late);
    ASSERT_EQ(of(core, orlo_core_msg::query_download_url).size(), 1u);
    forget_notices();
    touch("late.bin", "the user's");
    // The user's file appeared after the start, so the check made when the address arrives refuses
    // the row and nothing reaches the engine.
    answer_url("6", "10200", "https://files.example/late");
    Json::Value refused = main_window.wait_for(main_window_msg::transmission_tasks_status);
    EXPECT_EQ(refused["param"]["tasks"][0]["task_error_message"].asString(),
              "<f 1><c #FF0000>下载失败，本地已有同名文件</c></f>");
    EXPECT_EQ(test_support::read_file((folder / "late.bin").string()), "the user's");
    EXPECT_TRUE(of(engine, aria2_controller_msg::new_task).empty());
}

// The file a download's engine wrote is its own: paused, with its control
// data gone, a start deletes it and downloads again. The user's file saved in
// place of another paused row's partial file (both rows recorded bytes) is
// kept, and that row fails.
TEST_F(Manager, AStartDeletesOnlyThePartialFileItsEngineWrote) {
    routed_queue core(orlo_core_msg::routing_name);
    Json::Value list(Json::arrayValue);
    for (const char* id : {"own", "swapped"}) {
        Json::Value t = file(id, std::string(id) + ".bin");
        t["res_completed_length"] = 7;
        list.append(t);
    }
    // Both rows start without a file; each file is made when its address comes, then overwritten
    // in place with "partial" as the engine would.
    control("start", list);
    for (const char* id : {"own", "swapped"}) {
        answer_url(id, "10200", std::string("https://files.example/") + id);
        ASSERT_FALSE(engine.wait_for(aria2_controller_msg::new_task).isNull());
        touch(std::string(id) + ".bin", "partial");  // as the engine writes it
    }
    forget_notices();
    // Pausing both and answering the engine leaves two paused rows without control data.
    control("pause", list);
    let_go(engine.drain());
    ASSERT_EQ(wait_statuses(2).size(), 2u);
    // The user deletes the partial file and its control data and saves a
    // file of that name; of the other row only the control data went.
    touch("swapped.bin.new", "the user's");
    // The rename puts a different file at swapped.bin, while own.bin stays the file recorded for
    // its row.
    fs::rename(folder / "swapped.bin.new", folder / "swapped.bin");
    forget_notices();
    control("start", list);
    std::map<std::string, std::string> status;
    for (auto& notice : notices(main_window_msg::transmission_tasks_status))
        for (const auto& t : notice["tasks"])
            status[t["res_id"].asString()] = t["task_status"].asString() == "error"
                                                 ? t["task_error_message"].asString()
                                                 : t["task_status"].asString();
    EXPECT_EQ(status["own"], "waiting");
    // The start deleted own.bin; a new empty one is made when its address comes.
    EXPECT_FALSE(fs::exists(folder / "own.bin")) << "its own partial file stays to be written into";
    EXPECT_EQ(status["swapped"], "<f 1><c #FF0000>下载失败，本地已有同名文件</c></f>");
    EXPECT_EQ(test_support::read_file((folder / "swapped.bin").string()), "the user's");
    EXPECT_EQ(manager->active_ids("download"), std::vector<std::string>{"own"});
}

// What a start does with the file at a download's name: only the file made
// for the row is the engine's to continue (control file beside it) or to keep
// (reported whole, of the row's size); its partial file without control data
// is deleted and made anew for the engine, unless it changed since the engine
// left it: then it is kept as the user's and the row fails. Any other file is
// kept untouched, control file beside it or not, and the row fails.
TEST_F(Manager, AStartWritesOnlyIntoTheFileMadeForItsRow) {
    routed_queue core(orlo_core_msg::routing_name);
    const std::string foreign = "<f 1><c #FF0000>下载失败，本地已有同名文件</c></f>";
    const std::string changed = "<f 1><c #FF0000>文件已改动，删除任务后重下</c></f>";
    struct row_case {
        const char* id;
        bool own;
        bool control;
        bool whole;
        bool edited;          // written since the engine left it
        int64_t size;         // the row's; every file holds 7 bytes
        const char* outcome;  // "continue", "keep", "anew", "foreign" or "changed"
    };
    // own records the file for the row, control adds "<name>.aria2", whole marks the record whole,
    // edited moves its mtime later. own_whole's size 7 matches the file's 7 bytes and is kept;
    // own_whole_other_size's 10 does not, so it is made anew; control wins over whole.
    const std::vector<row_case> cases = {
        {"own_control", true, true, false, false, 10, "continue"},
        {"own_partial", true, false, false, false, 10, "anew"},
        {"own_whole", true, false, true, false, 7, "keep"},
        {"own_whole_other_size", true, false, true, false, 10, "anew"},
        {"own_whole_control", true, true, true, false, 7, "continue"},
        {"own_edited", true, false, false, true, 10, "changed"},
        {"own_whole_edited", true, false, true, true, 7, "changed"},
        {"other_control", false, true, false, false, 10, "foreign"},
        {"other_partial", false, false, false, false, 10, "foreign"},
        {"other_whole", false, false, true, false, 7, "foreign"},
    };
    Json::Value list(Json::arrayValue);
    std::map<std::string, std::string> before;
    for (const row_case& c : cases) {
        const std::string name = std::string(c.id) + ".bin";
        touch(name, "partial");
        if (c.control) touch(name + ".aria2", "control");
        if (c.own) {
            own(c.id, name, c.whole);
            if (c.edited) written_later(name);
        } else {
            // A record of a file that went: another now stands at the name.
            touch("gone", "x");
            // The record holds the identity of "gone", which is then removed, so the file at the
            // row's name matches no record.
            own(c.id, "gone", c.whole);
            fs::remove(folder / "gone");
        }
        // The identity before the start tells a kept file (same identity) from one made anew
        // (different).
        before[c.id] = download_folder(folder.string(), folder.string()).identity(name);
        list.append(file(c.id, name, c.size));
    }
    control("start", list);
    for (const row_case& c : cases) answer_url(c.id, "10200", std::string("https://files.example/") + c.id);
    std::set<std::string> handed;
    // Five rows reach the engine: own_control, own_partial, own_whole, own_whole_other_size and
    // own_whole_control.
    for (std::size_t i = 0; i < 5; ++i) {
        const Json::Value m = engine.wait_for(aria2_controller_msg::new_task);
        ASSERT_FALSE(m.isNull());
        handed.insert(m["param"]["gid"].asString());
    }
    std::map<std::string, std::string> failed;
    for (auto& notice : notices(main_window_msg::transmission_tasks_status))
        for (const auto& t : notice["tasks"])
            if (t["task_status"].asString() == "error")
                failed[t["res_id"].asString()] = t["task_error_message"].asString();
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string name = std::string(c.id) + ".bin";
        const std::string now = download_folder(folder.string(), folder.string()).identity(name);
        const auto record = download_records().find(c.id);
        const std::string outcome = c.outcome;
        // A refused row's file is untouched: same identity, same 7 bytes.
        if (outcome == "foreign" || outcome == "changed") {
            EXPECT_EQ(failed[c.id], outcome == "foreign" ? foreign : changed);
            EXPECT_FALSE(handed.count(c.id));
            EXPECT_EQ(now, before[c.id]);
            EXPECT_EQ(test_support::read_file((folder / name).string()), "partial");
            // The user's now, for good: every later start says so, and the
            // row's delete leaves it.
            if (outcome == "changed") {
                ASSERT_TRUE(record);
                // The record keeps the refusal, so later starts of this row fail too.
                EXPECT_TRUE(record->refused);
            }
            continue;
        }
        EXPECT_FALSE(failed.count(c.id));
        EXPECT_TRUE(handed.count(c.id));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->identity, now);
        // Made anew: a new identity, an empty file, and a record no longer whole.
        if (outcome == "anew") {
            EXPECT_NE(now, before[c.id]);
            EXPECT_FALSE(record->whole);
            EXPECT_EQ(fs::file_size(folder / name), 0u);
        } else {
            EXPECT_EQ(now, before[c.id]);
            EXPECT_EQ(test_support::read_file((folder / name).string()), "partial");
        }
    }
}

// A download handed to the engine where no file stands gets the file made
// for it first, in folders made below the download folder, and recorded.
TEST_F(Manager, TheEngineIsHandedAFileMadeAndRecordedForTheRow) {
    routed_queue core(orlo_core_msg::routing_name);
    Json::Value t = file("new", "new.bin");
    t["download_folder"] = folder.string();
    // res_local_path names two folders below download_folder that do not exist yet; the answer,
    // not the start, creates them and the empty file.
    t["res_local_path"] = (folder / "made" / "below").string();
    Json::Value list(Json::arrayValue);
    list.append(t);
    control("start", list);
    EXPECT_FALSE(fs::exists(folder / "made"));
    answer_url("new", "10200", "https://files.example/new");
    ASSERT_FALSE(engine.wait_for(aria2_controller_msg::new_task).isNull());
    const fs::path made = folder / "made" / "below" / "new.bin";
    ASSERT_TRUE(fs::is_regular_file(made));
    EXPECT_EQ(fs::file_size(made), 0u);
    const auto record = download_records().find("new");
    ASSERT_TRUE(record);
    // The record's identity is the made file's, looked up from its own folder.
    EXPECT_EQ(record->identity,
              download_folder(made.parent_path().string(), made.parent_path().string()).identity("new.bin"));
    EXPECT_FALSE(record->whole);
}

// Before the engine gets a download, at a start and when its address comes,
// its file is looked at from the download folder the user chose (a link made
// beforehand is taken as it is): a link in place of the file, its control file
// or a folder below fails the task, and the engine is never told of it.
TEST_F(Manager, ALinkInPlaceOfAFileOrFolderFailsTheDownloadBeforeTheEngine) {
    routed_queue core(orlo_core_msg::routing_name);
    const std::string link_text = "<f 1><c #FF0000>路径含链接或非普通文件</c></f>";
    fs::create_directories(folder / "outside");
    fs::create_directories(folder / "chosen/DF/sub");
    fs::create_directory_symlink(folder / "chosen", folder / "link");
    std::ofstream(folder / "outside/target.bin") << "13 bytes here";
    // The download folder is folder/link, itself a link to chosen; every row names it, so the
    // checks apply below it.
    const std::string chosen = (folder / "link").string();
    auto task_in = [&](const std::string& id, const std::string& below, const std::string& name) {
        Json::Value t = file(id, name);
        t["res_local_path"] = chosen + below;
        t["download_folder"] = chosen;
        t["res_completed_length"] = 5;
        return t;
    };
    // The partial file, its control file and a folder below each swapped for a link.
    fs::create_symlink(folder / "outside/target.bin", folder / "chosen/file.bin");
    std::ofstream(folder / "chosen/file.bin.aria2") << "control";
    std::ofstream(folder / "chosen/side.bin") << "partial";
    fs::create_symlink(folder / "outside/target.bin", folder / "chosen/side.bin.aria2");
    fs::create_directory_symlink(folder / "outside", folder / "chosen/DF/swapped");
    std::ofstream(folder / "chosen/DF/sub/own.bin") << "partial";
    std::ofstream(folder / "chosen/DF/sub/own.bin.aria2") << "control";
    own("own", "chosen/DF/sub/own.bin");
    Json::Value list(Json::arrayValue);
    list.append(task_in("file", "", "file.bin"));
    list.append(task_in("side", "", "side.bin"));
    // Row "folder" names its file below DF/swapped, a link to outside, where target.bin holds the
    // 13 bytes.
    list.append(task_in("folder", "/DF/swapped", "target.bin"));
    // Row "own" is a recorded file with control data in ordinary folders, and the only one that
    // starts.
    list.append(task_in("own", "/DF/sub", "own.bin"));
    control("start", list);
    std::map<std::string, std::string> status;
    for (auto& notice : notices(main_window_msg::transmission_tasks_status))
        for (const auto& t : notice["tasks"])
            status[t["res_id"].asString()] = t["task_status"].asString() == "error"
                                                 ? t["task_error_message"].asString()
                                                 : t["task_status"].asString();
    EXPECT_EQ(status["file"], link_text);
    EXPECT_EQ(status["side"], link_text);
    EXPECT_EQ(status["folder"], link_text);
    EXPECT_EQ(status["own"], "waiting");
    EXPECT_EQ(manager->active_ids("download"), std::vector<std::string>{"own"});

    // The file is swapped for a link while its address is asked for.
    forget_notices();
    fs::remove(folder / "chosen/DF/sub/own.bin");
    // own.bin becomes a link to the outside file before its address comes; the answer fails the
    // row and the outside file keeps its 13 bytes.
    fs::create_symlink(folder / "outside/target.bin", folder / "chosen/DF/sub/own.bin");
    answer_url("own", "10200", "https://files.example/own");
    Json::Value failed = main_window.wait_for(main_window_msg::transmission_tasks_status);
    EXPECT_EQ(failed["param"]["tasks"][0]["task_error_message"].asString(), link_text);
    EXPECT_TRUE(manager->active_ids("download").empty());
    EXPECT_EQ(manager->get_task_count("download"), 0u);
    EXPECT_TRUE(of(engine, aria2_controller_msg::new_task).empty());
    EXPECT_EQ(test_support::read_file((folder / "outside/target.bin").string()), "13 bytes here");
}

// The files that the main window's rows hold (a failed row keeps its name
// for its restart) are taken for a new download's name.
TEST_F(Manager, InsertTakesNoNameThatARowHolds) {
    Json::Value param;
    param["control"] = "insert";
    param["downloads"].append(file("1", "same.bin"));
    // row_files names what the window's rows hold, so the new same.bin skips both names and takes
    // same(2).bin.
    param["row_files"].append((folder / "same.bin").string());
    param["row_files"].append((folder / "same(1).bin").string());
    send(transmission_tasks_manager_msg::control_transmission_tasks, param,
         transmission_tasks_manager_msg::control_transmission_tasks_response);
    auto inserts = notices(main_window_msg::transmission_tasks_insert);
    ASSERT_EQ(inserts.size(), 1u);
    EXPECT_EQ(names(inserts[0]["tasks"]), std::vector<std::string>{"same(2).bin"});
    // Only the request that names them counts them.
    control("insert", files(7, 7));
    Json::Value again(Json::arrayValue);
    // This insert names no row_files, so same.bin is free again; the second notice is the one for
    // files(7, 7).
    again.append(file("2", "same.bin"));
    control("insert", again);
    inserts = notices(main_window_msg::transmission_tasks_insert);
    ASSERT_EQ(inserts.size(), 3u);
    EXPECT_EQ(names(inserts[2]["tasks"]), std::vector<std::string>{"same.bin"});
}

// The files the main window's rows hold are read when an insert chooses its
// names, not listed in the request: a row's file is taken while the row
// stands and free once it goes.
TEST_F(Manager, InsertTakesNoNameTheWindowsRowsHoldWhileTheyStand) {
    held_files& rows = download_row_files();
    const int window = 0;
    // Rows register under an owner pointer and a key; &window is that owner, and release drops the
    // key.
    rows.hold(&window, "row", (folder / "kept.bin").string());
    Json::Value first(Json::arrayValue);
    first.append(file("1", "kept.bin"));
    control("insert", first);
    rows.release(&window, "row");
    Json::Value after(Json::arrayValue);
    after.append(file("2", "kept.bin"));
    control("insert", after);
    const auto inserts = notices(main_window_msg::transmission_tasks_insert);
    ASSERT_EQ(inserts.size(), 2u);
    EXPECT_EQ(names(inserts[0]["tasks"]), std::vector<std::string>{"kept(1).bin"});
    // Once released, the name is free again: the second insert keeps kept.bin unnumbered.
    EXPECT_EQ(names(inserts[1]["tasks"]), std::vector<std::string>{"kept.bin"});
}

// One remote file has one task and one row. A download of a file the lists
// hold already (running, waiting, paused, or a row of the window, a failed
// one too) queues nothing, alone or inside a folder, and keeps that task's
// folder; the user is told how many files were left out. A restore hands its
// own rows back.
TEST_F(Manager, AFileTheListsHoldIsNotQueuedAgainAloneOrInsideAFolder) {
    scripted_component core(
        orlo_core_msg::routing_name, [](const Json::Value& m) -> std::optional<Json::Value> {
            if (m["msg"].asString() != orlo_core_msg::enum_remote_files) return std::nullopt;
            const std::string parent = m["param"]["parent_id"].asString();
            Json::Value reply;
            reply["msg"] = orlo_core_msg::enum_remote_files_response;
            reply["param"]["code"] = "10200";
            // DF lists five files, four of which the lists hold when it is inserted; every other
            // folder, FF among them, lists only "fresh".
            if (parent == "DF")
                reply["param"]["data"] = one_page({file_item("run"), file_item("wait"), file_item("held"),
                                                   file_item("row"), file_item("new")});
            else
                reply["param"]["data"] = one_page({file_item("fresh")});
            return reply;
        });
    Json::Value limit;
    // With one running slot, run runs and wait waits; held is paused below, and the window's row
    // holds row.bin.
    limit["max_downloading_task_count"] = 1;
    send(transmission_tasks_manager_msg::set_global_option, limit,
         transmission_tasks_manager_msg::set_global_option_response);
    Json::Value queued(Json::arrayValue);
    for (const char* id : {"run", "wait", "held"}) queued.append(file(id, std::string(id) + ".bin"));
    control("insert", queued);
    manager->run_scheduler_pass();
    Json::Value paused(Json::arrayValue);
    paused.append(file("held", "held.bin"));
    control("pause", paused);
    held_files& rows = download_row_files();
    const int window = 0;
    rows.hold(&window, "row", (folder / "row.bin").string());
    // The deleter gives the row back when the test ends, after a failure too, so no later case
    // finds it held.
    std::shared_ptr<void> release_row(nullptr, [&](void*) { rows.release(&window, "row"); });
    ASSERT_EQ(manager->active_ids("download"), std::vector<std::string>{"run"});
    const fs::path other = folder / "other";
    fs::create_directories(other);

    auto in_folder = [&](const char* id) {
        Json::Value e = file(id, std::string(id) + ".bin");
        e["res_local_path"] = other.string();
        return e;
    };
    auto remote_folder = [&](const char* id) {
        Json::Value e;
        e["res_id"] = id;
        e["res_name"] = id;
        e["res_type"] = "folder";
        e["res_local_path"] = other.string();
        return e;
    };
    struct request_case {
        const char* what;
        std::string control;
        std::vector<Json::Value> elements;
        std::vector<std::string> queued;
        unsigned left_out;
    };
    // DF queues only "new" and leaves out four held files; FF follows "fresh" in the same request,
    // so its "fresh" is left out; a reinsert takes the restored row back though the window holds
    // its file.
    const request_case cases[] = {
        {"a running file", "insert", {in_folder("run")}, {}, 1},
        {"a waiting file", "insert", {in_folder("wait")}, {}, 1},
        {"a paused file", "insert", {in_folder("held")}, {}, 1},
        {"a file with a row only", "insert", {in_folder("row")}, {}, 1},
        {"its folder", "insert", {remote_folder("DF")}, {"new"}, 4},
        {"a file beside its folder", "insert", {in_folder("fresh"), remote_folder("FF")}, {"fresh"}, 1},
        {"a restored row", "reinsert", {in_folder("row")}, {"row"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        forget_notices();
        Json::Value list(Json::arrayValue);
        for (const auto& e : c.elements) list.append(e);
        control(c.control, list);
        std::vector<std::string> listed;
        unsigned left_out = 0;
        for (const auto& n : notices(main_window_msg::transmission_tasks_insert)) {
            if (n["task_status"].asString() == "error") {
                EXPECT_EQ(n["task_error_message"].asString(), "error_task_in_list");
                left_out += n["count"].asUInt();
                continue;
            }
            for (const auto& t : n["tasks"]) {
                listed.push_back(t["res_id"].asString());
                // Every queued row writes below "other", the request's folder.
                EXPECT_EQ(t["res_local_path"].asString().rfind(other.string(), 0), 0u);
            }
        }
        EXPECT_EQ(listed, c.queued);
        EXPECT_EQ(left_out, c.left_out);
    }
    // The new tasks follow "wait" in request order.
    EXPECT_EQ(manager->active_ids("download"), std::vector<std::string>{"run"});
    EXPECT_EQ(manager->held_ids("download"), std::vector<std::string>{"held"});
    EXPECT_EQ(manager->waiting_ids("download"), (std::vector<std::string>{"wait", "new", "fresh", "row"}));

    // The paused task starts again in its own folder.
    engine.drain();
    // The paused task starts in its original folder, not in "other" where a later request wanted
    // it.
    control("start", paused);
    answer_url("held", "10200", "https://files.example/held");
    Json::Value added = engine.wait_for(aria2_controller_msg::new_task);
    ASSERT_TRUE(added.isObject());
    EXPECT_EQ(added["param"]["save_folder"].asString(), folder.string());
}

// Every file a download request names is looked up in the lists by key: is a
// task of it held, and does a queued task write its name? A task that moves
// between running, waiting and paused keeps both; one that leaves the manager
// by any road (removed, failed, cleared at log-out) frees both.
TEST_F(Manager, TheListsKnowAFileAndItsNameExactlyWhileTheManagerHoldsItsTask) {
    routed_queue core(orlo_core_msg::routing_name);
    const auto one = [](const Json::Value& element) {
        Json::Value list(Json::arrayValue);
        list.append(element);
        return list;
    };
    // queue inserts one task and run also gives it a pass; each case's bring leaves task x in one
    // state.
    const auto queue = [&](const Json::Value& t) { control("insert", one(t)); };
    const auto run = [&](const Json::Value& t) {
        queue(t);
        manager->run_scheduler_pass();
    };
    const auto running_limit = [&](int n) {
        Json::Value limit;
        limit["max_downloading_task_count"] = n;
        send(transmission_tasks_manager_msg::set_global_option, limit,
             transmission_tasks_manager_msg::set_global_option_response);
    };
    const auto removal = [&](Json::Value t, const char* status) {
        t["task_status"] = status;
        control("remove", one(t));
    };
    const auto clear = [&] {
        send(transmission_tasks_manager_msg::clear_all_transmission_tasks, Json::Value(),
             transmission_tasks_manager_msg::clear_all_transmission_tasks_response);
    };
    // Waits for a status notice showing x in error.
    const auto fails = [&](const Json::Value& t) {
        ASSERT_TRUE(test_support::eventually([&] {
            for (const auto& n : notices(main_window_msg::transmission_tasks_status))
                for (const auto& s : n["tasks"])
                    if (s["res_id"] == t["res_id"] && s["task_status"] == "error") return true;
            return false;
        }));
    };
    struct listed_case {
        const char* what;
        std::function<void(const Json::Value& task)> bring;
        bool listed;
    };
    const listed_case cases[] = {
        {"waiting", queue, true},
        {"running", run, true},
        {"paused while waiting",
         [&](const Json::Value& t) {
             queue(t);
             control("pause", one(t));
         },
         true},
        {"paused while running",
         [&](const Json::Value& t) {
             run(t);
             control("pause", one(t));
         },
         true},
        {"paused with all while running",
         [&](const Json::Value& t) {
             run(t);
             control("pause_all", one(t));
         },
         true},
        {"started after a pause",
         [&](const Json::Value& t) {
             queue(t);
             control("pause", one(t));
             control("start", one(t));
         },
         true},
        {"queued with all after a pause",
         [&](const Json::Value& t) {
             queue(t);
             control("pause", one(t));
             control("start_all", one(t));
         },
         true},
        {"put back to wait by a lower running limit",
         [&](const Json::Value& t) {
             run(t);
             running_limit(0);
         },
         true},
        {"put back to wait for a start",
         [&](const Json::Value& t) {
             // With one running slot x runs, and starting "started" puts x back to wait.
             running_limit(1);
             run(t);
             control("start", one(file("started", "started.bin")));
         },
         true},
        {"asking for its address again",
         [&](const Json::Value& t) {
             run(t);
             core.drain();
             // A failing answer sends x back to ask for its address after a back-off.
             answer_url(t["res_id"].asString(), "60000");
             ASSERT_TRUE(core.wait_for(orlo_core_msg::query_download_url).isObject());
         },
         true},
        {"kept by a removal for a retry",
         [&](const Json::Value& t) {
             run(t);
             removal(t, "retry");
         },
         true},
        {"removed while waiting",
         [&](const Json::Value& t) {
             queue(t);
             removal(t, "waiting");
         },
         false},
        {"removed while paused",
         [&](const Json::Value& t) {
             queue(t);
             control("pause", one(t));
             removal(t, "pause");
         },
         false},
        {"removed when completed",
         [&](const Json::Value& t) {
             run(t);
             removal(t, "completed");
         },
         false},
        {"failed for a missing remote file",
         [&](const Json::Value& t) {
             run(t);
             answer_url(t["res_id"].asString(), "30603");
             fails(t);
         },
         false},
        {"failed for lack of room",
         [&](Json::Value t) {
             // 2^62 bytes fail the disk check at the pass.
             t["res_size"] = static_cast<Json::Int64>(1) << 62;
             run(t);
             fails(t);
         },
         false},
        {"failed for want of an engine",
         [&](const Json::Value& t) {
             run(t);
             Json::Value refused;
             refused["msg"] = aria2_controller_msg::new_task_response;
             refused["sender"] = aria2_controller_msg::routing_name;
             refused["param"]["gid"] = t["res_id"];
             refused["param"]["started"] = false;
             msg_routine_server::instance()->push_message(transmission_tasks_manager_msg::routing_name,
                                                          json_write_styled(refused));
             fails(t);
         },
         false},
        {"cleared at log-out while waiting",
         [&](const Json::Value& t) {
             queue(t);
             clear();
         },
         false},
        {"cleared at log-out while paused",
         [&](const Json::Value& t) {
             queue(t);
             control("pause", one(t));
             clear();
         },
         false},
        {"cleared at log-out while running",
         [&](const Json::Value& t) {
             run(t);
             clear();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        // Fresh manager and records per case; a fatal failure inside bring ends the whole test.
        SetUp();
        core.drain();
        engine.drain();
        forget_notices();
        const Json::Value task = file("x", "x.bin");
        c.bring(task);
        if (HasFatalFailure()) return;
        forget_notices();

        // Another file of the same name, then the file itself again.
        Json::Value request(Json::arrayValue);
        request.append(file("y", "x.bin"));
        request.append(task);
        control("insert", request);
        std::map<std::string, std::string> queued;
        unsigned left_out = 0;
        for (const auto& n : notices(main_window_msg::transmission_tasks_insert)) {
            if (n["task_status"].asString() == "error") left_out += n["count"].asUInt();
            for (const auto& t : n["tasks"]) queued[t["res_id"].asString()] = t["res_name"].asString();
        }
        // When x is listed its name stays held, so y takes x(1).bin and x is left out; otherwise y
        // takes x.bin and x is queued again.
        EXPECT_EQ(queued["y"], c.listed ? "x(1).bin" : "x.bin");
        EXPECT_EQ(queued.count("x"), c.listed ? 0u : 1u);
        EXPECT_EQ(left_out, c.listed ? 1u : 0u);
    }
}

// A folder refused while its files are named gives their names back: a file
// beside it in the same request takes its own name.
TEST_F(Manager, AFolderRefusedAtItsNamesLeavesThemToTheRestOfItsRequest) {
    // Free, the long name fits beside the engine's control file; numbered, it does not.
    const std::string long_name = std::string(255 - engine_side_file_room - 4, 'l') + ".bin";
    scripted_component core(orlo_core_msg::routing_name,
                            [&](const Json::Value& m) -> std::optional<Json::Value> {
                                if (m["msg"].asString() != orlo_core_msg::enum_remote_files)
                                    return std::nullopt;
                                Json::Value item = file_item("long");
                                item["name"] = long_name;
                                Json::Value reply;
                                reply["msg"] = orlo_core_msg::enum_remote_files_response;
                                reply["param"]["code"] = "10200";
                                reply["param"]["data"] = one_page({file_item("a"), item});
                                return reply;
                            });
    fs::create_directories(folder / "top");
    // A local file of the long name inside top forces a numbered name, so the folder is refused
    // while naming its files.
    touch("top/" + long_name);
    Json::Value list(Json::arrayValue);
    Json::Value top;
    top["res_id"] = "top";
    top["res_name"] = "top";
    top["res_type"] = "folder";
    top["res_local_path"] = folder.string();
    list.append(top);
    Json::Value beside = file("beside", "a.bin");
    // beside also writes into top, under a.bin, the name the folder's file "a" would have taken.
    beside["res_local_path"] = (folder / "top").string();
    list.append(beside);
    control("insert", list);

    std::map<std::string, Json::Value> listed;
    for (auto& n : notices(main_window_msg::transmission_tasks_insert))
        for (const auto& t : n["tasks"]) listed[t["res_id"].asString()] = t;
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed["top"]["task_status"].asString(), "error");
    EXPECT_EQ(listed["top"]["task_error_message"].asString(),
              "<f 1><c #FF0000>下载失败，文件夹中有无法用作本地文件名的名称</c></f>");
    // The refused folder gave a.bin back, so beside keeps it unnumbered.
    EXPECT_EQ(listed["beside"]["res_name"].asString(), "a.bin");
    EXPECT_EQ(manager->waiting_ids("download"), std::vector<std::string>{"beside"});
}

// A remote tree: folder "top" with three pages (50, 50 and 20 files); its
// second page holds the subfolder "sub" with 50 files: 170 files in all.
Json::Value tree_page(const Json::Value& request) {
    const Json::Value& p = request["param"];
    std::string parent = p["parent_id"].asString();
    unsigned page = p["page"].asUInt();
    Json::Value reply;
    reply["msg"] = orlo_core_msg::enum_remote_files_response;
    reply["param"]["code"] = "10200";
    Json::Value& data = reply["param"]["data"];
    Json::Value items(Json::arrayValue);
    auto add_file = [&items, &parent](const std::string& id, const std::string& name) {
        Json::Value item;
        item["resourceType"] = 2;
        item["resourceId"] = id;
        item["name"] = name;
        item["size"] = 3;
        item["parentId"] = parent;
        items.append(item);
    };
    if (parent == "top") {
        data["totalPageCount"] = 3;
        // Pages 1 and 2 hold 50 files and page 3 holds 20, numbered (page - 1) * 50 + i: page 3
        // runs t100 to t119.
        unsigned count = page == 3 ? 20 : 50;
        for (unsigned i = 0; i < count; ++i) {
            unsigned n = (page - 1) * 50 + i;
            // "sub" comes before file 10 of page 2, so between t59 and t60.
            if (page == 2 && i == 10) {
                Json::Value folder_item;
                folder_item["resourceType"] = 1;
                folder_item["resourceId"] = "sub";
                folder_item["name"] = "sub";
                items.append(folder_item);
            }
            add_file("t" + std::to_string(n), "t" + std::to_string(n) + ".bin");
        }
    } else if (parent == "sub") {
        data["totalPageCount"] = 1;
        for (int i = 0; i < 50; ++i) add_file("s" + std::to_string(i), "s" + std::to_string(i) + ".bin");
    }
    data["data"] = items;
    return reply;
}

TEST_F(Manager, FolderExpansionGathersPagesDepthFirstAndCreatesSubfolders) {
    scripted_component core(orlo_core_msg::routing_name,
                            [](const Json::Value& m) -> std::optional<Json::Value> {
                                if (m["msg"].asString() == orlo_core_msg::enum_remote_files)
                                    return tree_page(m);
                                return std::nullopt;
                            });
    fs::create_directories(folder / "top");
    // A local file the client did not make takes t0.bin.
    std::ofstream(folder / "top" / "t0.bin") << "mine";
    // The tree fills the task limit exactly: counted as the walk goes, it still fits.
    Json::Value limit;
    limit["max_download_task_count"] = 170;
    send(transmission_tasks_manager_msg::set_option, limit,
         transmission_tasks_manager_msg::set_option_response);
    Json::Value list(Json::arrayValue);
    Json::Value top;
    top["res_id"] = "top";
    top["res_name"] = "top";
    top["res_type"] = "folder";
    top["res_local_path"] = folder.string();
    list.append(top);
    control("insert", list);

    EXPECT_TRUE(fs::is_directory(folder / "top" / "sub"));
    std::vector<std::string> all;
    std::vector<std::string> all_names;
    for (auto& n : notices(main_window_msg::transmission_tasks_insert)) {
        for (auto& id : ids(n["tasks"])) all.push_back(id);
        for (auto& name : names(n["tasks"])) all_names.push_back(name);
    }
    // 120 files of top and 50 of sub, depth first: t0 to t59, s0 to s49 at 60 to 109, then t60 to
    // t119.
    ASSERT_EQ(all.size(), 170u);
    EXPECT_EQ(all[0], "t0");
    EXPECT_EQ(all_names[0], "t0(1).bin") << "an existing local file is not taken over";
    EXPECT_EQ(all[59], "t59");
    EXPECT_EQ(all[60], "s0") << "the subfolder's files follow its place in the page";
    EXPECT_EQ(all[109], "s49");
    EXPECT_EQ(all[110], "t60");
    EXPECT_EQ(all.back(), "t119");
    EXPECT_EQ(manager->get_task_count("download"), 170u);
    auto requests = core.received();
    ASSERT_FALSE(requests.empty());
    // Listing requests ask for pages of 50 ordered by createTime and tag user_data with type
    // "all".
    EXPECT_EQ(requests[0]["param"]["limit"].asInt(), 50);
    EXPECT_EQ(requests[0]["param"]["order"].asString(), "createTime");
    EXPECT_EQ(requests[0]["user_data"]["type"].asString(), "all");
}

}  // namespace

namespace {

// With default options the manager schedules on its own, so an insert alone leads to an address
// query; leaving the block destroys the manager, which must end without hanging.
TEST(ManagerScheduler, RunsByItselfAndStopsPromptly) {
    routed_queue main_window(main_window_msg::routing_name);
    routed_queue engine(aria2_controller_msg::routing_name);
    routed_queue core(orlo_core_msg::routing_name);
    // The system temp folder is used as it stands, with no folder of its own.
    auto folder = fs::temp_directory_path();
    {
        transmission_tasks_manager manager;
        Json::Value request;
        request["msg"] = transmission_tasks_manager_msg::control_transmission_tasks;
        request["param"]["control"] = "insert";
        Json::Value e;
        e["res_id"] = "auto";
        e["res_name"] = "auto-scheduled.bin";
        e["res_type"] = "file";
        e["res_local_path"] = folder.string();
        request["param"]["downloads"].append(e);
        std::string reply;
        ASSERT_TRUE(send_and_wait(request, reply, transmission_tasks_manager_msg::routing_name));
        Json::Value query = core.wait_for(orlo_core_msg::query_download_url);
        ASSERT_TRUE(query.isObject()) << "the scheduler thread started the download";
        EXPECT_EQ(query["param"]["res_id"].asString(), "auto");
    }
}

}  // namespace
