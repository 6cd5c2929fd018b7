// The download scenarios every engine suite runs, written once and run
// against a peer: the place that "orlo_core"'s answers and the files come
// from (a scripted HTTPS file server, the local stand-in of the service).
// The task manager, the engine binding and the real engine run in the test
// process; the test plays the main window: it inserts, runs the scheduler
// passes and polls the engine.
//
// A peer serves this remote tree, by name:
//   one.bin (2,500,000 bytes), slow.bin (8,000,000 bytes), expired.bin,
//   Tree/x.txt ("hello from the tree"), Tree/Sub/y.bin (70,000 bytes),
//   Tree/a\b.bin (a legal Linux name), and Hostile/ok.txt beside the name
//   Hostile/../escape.bin, which no local file can have. Names no disk
//   holds: a file of a 304-byte name (flow_long_names()[0]), Long/Made/
//   Inner/in.txt beside Long/<a 304-byte name>, and Deep: three nested
//   folders of 250-byte names (flow_deep_name()) with bottom.txt at the end,
//   whose path passes PATH_MAX below a long local folder.
// Peers on the local service seed it with download_flow_seed() below.
#pragma once

#include "messages/aria2_controller.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "router_fakes.h"
#include "test_io.h"
#include "transfer/aria2_controller.h"
#include "transfer/transmission_tasks_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Names of 100 characters of three bytes each, within the service's 255
// characters and past the 255 bytes of a Linux file name.
inline std::vector<std::string> flow_long_names() {
    std::string a, b;
    for (int i = 0; i < 100; ++i) {
        a += "名";
        b += "长";
    }
    return {a + ".txt", b + ".bin"};
}
inline std::string flow_deep_name() {
    return std::string(250, 'd');
}
inline constexpr int flow_deep_levels = 3;

// The remote tree above for the local service; the user is "downloader".
inline std::string download_flow_seed() {
    std::string deep = R"({ "name": "bottom.txt", "text": "never reached" })";
    for (int level = 0; level < flow_deep_levels; ++level)
        deep = R"({ "name": ")" + flow_deep_name() + R"(", "folder": true, "children": [ )" + deep + " ] }";
    const auto long_names = flow_long_names();
    return R"json({
  "users": [
    { "user_id": 701, "passport": "downloader", "password": "downloader-pass", "tree": [
      { "name": "one.bin", "bytes": 2500000 },
      { "name": "slow.bin", "bytes": 8000000 },
      { "name": "expired.bin", "bytes": 1000 },
      { "name": "Tree", "folder": true, "children": [
        { "name": "x.txt", "text": "hello from the tree" },
        { "name": "Sub", "folder": true, "children": [ { "name": "y.bin", "bytes": 70000 } ] },
        { "name": "a\\b.bin", "text": "a back slash is a byte of the name" }
      ] },
      { "name": "Hostile", "folder": true, "children": [
        { "name": "ok.txt", "text": "fine alone" },
        { "name": "../escape.bin", "text": "must stay out" }
      ] },
      { "name": ")json" +
           long_names[0] + R"json(", "text": "too long a name" },
      { "name": "Long", "folder": true, "children": [
        { "name": "Made", "folder": true, "children": [
          { "name": "Inner", "folder": true, "children": [ { "name": "in.txt", "text": "inside" } ] }
        ] },
        { "name": ")json" +
           long_names[1] + R"json(", "text": "too long a name" }
      ] },
      { "name": "Deep", "folder": true, "children": [ )json" +
           deep + R"json( ] }
    ] }
  ]
})json";
}

class download_peer {
public:
    virtual ~download_peer() = default;
    // Client settings (the CA file) before any component starts.
    virtual void prepare(const std::filesystem::path& folder) = 0;
    // The "orlo_core" the task manager asks: a scripted one that answers with
    // answer(), unless the peer runs the real component.
    virtual std::unique_ptr<msg_routine_client> start_core() {
        return std::make_unique<scripted_component>(orlo_core_msg::routing_name,
                                                    [this](const Json::Value& m) { return answer(m); });
    }
    // What a scripted "orlo_core" answers to "query_download_url" and "enum_remote_files".
    virtual std::optional<Json::Value> answer(const Json::Value&) { return std::nullopt; }
    virtual std::string id_of(const std::string& name) = 0;
    // The bytes the peer holds for a file.
    virtual std::string stored(const std::string& id) = 0;
    // A file id the peer answers "30603" for.
    virtual std::string missing_id() = 0;
    // From now on the file's address answers 403.
    virtual void expire(const std::string& id) = 0;
    // A free port for the engine.
    virtual int engine_port() = 0;
    // From now on folder listings meet these faults of the local service
    // (bodies without "path"), in place of any before; the pages a listing
    // cache holds are forgotten.
    virtual void listing_faults(const std::vector<Json::Value>& faults) = 0;
    // The next folder listings answer with these pages' "data", one each, in
    // order; after them (or at once, with none) listings are the peer's own.
    void serve_listings(const std::vector<Json::Value>& pages) {
        std::vector<Json::Value> faults;
        for (const auto& page : pages) {
            Json::Value fault;
            fault["data"] = page;
            faults.push_back(fault);
        }
        listing_faults(faults);
    }
    // How many folder listing pages were asked for so far.
    virtual size_t listing_requests() = 0;
    // How many listings a fault holds now, and their release.
    virtual int held_listings() = 0;
    virtual void release_listings() = 0;
};

template <typename Peer>
class DownloadFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                            ("download_flow_" + std::to_string(getpid())));
        std::filesystem::create_directories(*folder_ / "downloads");
        peer_ = new Peer();
        peer_->prepare(*folder_);
        main_window_ = new routed_queue(main_window_msg::routing_name);
        core_ = peer_->start_core().release();
        aria2_controller::setup setup;
        const char* bin = getenv("VELTRA_BIN_DIR");
        setup.library_path = std::string(bin ? bin : ".") + "/libfetch_engine.so";
        setup.session_path = (*folder_ / "orlo.session").string();
        setup.conf_path = (*folder_ / "orlo.conf").string();
        setup.proxy_json_path = (*folder_ / "proxy.json").string();
        setup.choose_port = [] { return peer_->engine_port(); };
        engine_ = new aria2_controller(setup);
        transmission_tasks_manager::options o;
        o.run_scheduler = false;
        o.back_off_wait = [](std::chrono::milliseconds) {};
        manager_ = new transmission_tasks_manager(o);
        // The per-task speed default would pace every download at 64 KiB/s.
        speed(0);
    }
    static void TearDownTestSuite() {
        delete manager_;
        delete engine_;
        delete core_;
        delete main_window_;
        delete peer_;
        std::error_code ec;
        std::filesystem::remove_all(*folder_, ec);
        delete folder_;
    }

    static std::string read(const std::filesystem::path& path) { return test_support::read_file(path); }
    static void speed(unsigned bytes_per_second) {
        Json::Value param;
        param["max_download_speed"] = bytes_per_second;
        set_option(param);
    }
    static void set_option(const Json::Value& param) {
        Json::Value option;
        option["msg"] = transmission_tasks_manager_msg::set_option;
        option["param"] = param;
        std::string reply;
        send_and_wait(option, reply, transmission_tasks_manager_msg::routing_name);
    }
    static Json::Value element(const std::string& id, const std::string& name, const std::string& type) {
        Json::Value e;
        e["res_id"] = id;
        e["res_name"] = name;
        e["res_type"] = type;
        e["res_local_path"] = (*folder_ / "downloads").string();
        return e;
    }
    // As the main window posts it: the manager's reply comes to the main
    // window's queue once the request has been carried out.
    static void post_control(const std::string& word, const Json::Value& downloads,
                             const Json::Value& uploads = Json::Value()) {
        Json::Value request;
        request["msg"] = transmission_tasks_manager_msg::control_transmission_tasks;
        request["sender"] = main_window_msg::routing_name;
        request["param"]["control"] = word;
        if (!downloads.isNull()) request["param"]["downloads"] = downloads;
        if (!uploads.isNull()) request["param"]["uploads"] = uploads;
        msg_routine_server::instance()->push_message(transmission_tasks_manager_msg::routing_name,
                                                     json_write_styled(request));
    }
    // The main window's messages up to and with the n-th reply to its control
    // requests from now (fewer when they did not come).
    static std::vector<Json::Value> until_control_replies(int n) {
        std::vector<Json::Value> seen;
        int replies = 0;
        test_support::eventually([&] {
            for (auto& m : main_window_->drain()) {
                seen.push_back(m);
                if (m["msg"].asString() ==
                    transmission_tasks_manager_msg::control_transmission_tasks_response)
                    ++replies;
            }
            return replies >= n;
        });
        return seen;
    }
    static bool ends_with_reply(const std::vector<Json::Value>& seen) {
        return !seen.empty() && seen.back()["msg"].asString() ==
                                    transmission_tasks_manager_msg::control_transmission_tasks_response;
    }
    static void control(const std::string& word, const Json::Value& downloads) {
        Json::Value request;
        request["msg"] = transmission_tasks_manager_msg::control_transmission_tasks;
        request["param"]["control"] = word;
        request["param"]["downloads"] = downloads;
        std::string reply;
        ASSERT_TRUE(send_and_wait(request, reply, transmission_tasks_manager_msg::routing_name));
    }
    // The engine's downloads as the main window's poll sees them ("active",
    // "waiting", "stopped").
    static Json::Value engine_state() {
        Json::Value query;
        query["msg"] = aria2_controller_msg::query_download;
        std::string reply;
        send_and_wait(query, reply, aria2_controller_msg::routing_name);
        return json_parse(reply)["param"];
    }
    // True while the engine runs the download or holds it paused.
    static bool engine_runs(const std::string& id) {
        const Json::Value state = engine_state();
        for (const char* list : {"active", "waiting"})
            for (const auto& d : state[list]["result"])
                if (d["gid"].asString() == id) return true;
        return false;
    }
    // Plays the main window's poll until every id is complete or failed in
    // the engine; the finished downloads then leave the manager as the main
    // window would remove them. The final status per id.
    static std::map<std::string, std::string> run_until_done(const std::vector<std::string>& ids) {
        std::map<std::string, std::string> status;
        test_support::eventually([&] {
            manager_->run_scheduler_pass();
            const Json::Value state = engine_state();
            for (const auto& d : state["stopped"]["result"])
                status[d["gid"].asString()] = d["status"].asString();
            return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
                return status[id] == "complete" || status[id] == "error";
            });
        });
        Json::Value remove(Json::arrayValue);
        for (const auto& id : ids) {
            Json::Value e;
            e["res_id"] = id;
            e["task_status"] = status[id] == "complete" ? "completed" : "error";
            remove.append(e);
        }
        control("remove", remove);
        return status;
    }

    static inline std::filesystem::path* folder_;
    static inline Peer* peer_;
    static inline routed_queue* main_window_;
    static inline msg_routine_client* core_;
    static inline aria2_controller* engine_;
    static inline transmission_tasks_manager* manager_;
};

TYPED_TEST_SUITE_P(DownloadFlow);

TYPED_TEST_P(DownloadFlow, DownloadsAFileAndAFolderTreeKeepingHostileNamesInside) {
    auto& peer = *this->peer_;
    const std::string one = peer.id_of("one.bin"), tree = peer.id_of("Tree");
    const std::string x = peer.id_of("x.txt"), y = peer.id_of("y.bin"), slash = peer.id_of("a\\b.bin");
    const std::string hostile = peer.id_of("Hostile"), escape = peer.id_of("../escape.bin");
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(tree.empty());
    ASSERT_FALSE(hostile.empty());
    ASSERT_TRUE(this->engine_->engine_started());
    this->main_window_->drain();
    Json::Value insert(Json::arrayValue);
    insert.append(this->element(one, "one.bin", "file"));
    insert.append(this->element(tree, "Tree", "folder"));
    insert.append(this->element(hostile, "Hostile", "folder"));
    insert.append(this->element(escape, "../escape.bin", "file"));
    this->control("insert", insert);

    // The folder with a name no local file can have, and the file chosen by
    // such a name, are error rows that say why; nothing of them is queued.
    std::map<std::string, Json::Value> rows;
    for (auto& m : this->main_window_->drain())
        if (m["msg"].asString() == main_window_msg::transmission_tasks_insert)
            for (const auto& t : m["param"]["tasks"]) rows[t["res_id"].asString()] = t;
    EXPECT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[hostile]["task_status"].asString(), "error");
    EXPECT_EQ(rows[hostile]["task_error_message"].asString(),
              "<f 1><c #FF0000>下载失败，文件夹中有无法用作本地文件名的名称</c></f>");
    EXPECT_EQ(rows[escape]["task_status"].asString(), "error");
    EXPECT_EQ(rows[escape]["task_error_message"].asString(),
              "<f 1><c #FF0000>下载失败，文件名无法用作本地文件名</c></f>");
    EXPECT_EQ(rows[slash]["res_name"].asString(), "a\\b.bin");

    auto status = this->run_until_done({one, x, y, slash});
    EXPECT_EQ(status[one], "complete");
    EXPECT_EQ(status[x], "complete");
    EXPECT_EQ(status[y], "complete");
    EXPECT_EQ(status[slash], "complete");

    const std::filesystem::path downloads = *this->folder_ / "downloads";
    EXPECT_TRUE(this->read(downloads / "one.bin") == peer.stored(one));
    EXPECT_EQ(this->read(downloads / "Tree" / "x.txt"), "hello from the tree");
    EXPECT_TRUE(this->read(downloads / "Tree" / "Sub" / "y.bin") == peer.stored(y));
    EXPECT_EQ(this->read(downloads / "Tree" / "Sub" / "y.bin").size(), 70000u);
    // The back slash stays a byte of the file name.
    EXPECT_EQ(this->read(downloads / "Tree" / "a\\b.bin"), "a back slash is a byte of the name");
    // Nothing was written outside the chosen folder, and no hostile name became a path.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(*this->folder_)) {
        EXPECT_EQ(entry.path().filename().string().find("escape"), std::string::npos) << entry.path();
        EXPECT_NE(entry.path().filename().string(), "a") << entry.path();
        EXPECT_NE(entry.path().filename().string(), "ok.txt") << entry.path();
    }
}

TYPED_TEST_P(DownloadFlow, PausedDownloadContinuesItsPartialFile) {
    const std::string slow = this->peer_->id_of("slow.bin");
    ASSERT_FALSE(slow.empty());
    this->speed(1024 * 1024);
    Json::Value list(Json::arrayValue);
    list.append(this->element(slow, "slow.bin", "file"));
    this->control("insert", list);
    const std::filesystem::path file = *this->folder_ / "downloads" / "slow.bin";
    ASSERT_TRUE(test_support::eventually([&] {
        this->manager_->run_scheduler_pass();
        std::error_code ec;
        return std::filesystem::exists(file.string() + ".aria2") && std::filesystem::file_size(file, ec) > 0;
    }));
    this->control("pause", list);
    EXPECT_EQ(this->manager_->held_ids("download"), std::vector<std::string>{slow});
    // The pause and the removal have run in the engine once it no longer runs
    // or holds the download.
    ASSERT_TRUE(test_support::eventually([&] { return !this->engine_runs(slow); }));
    ASSERT_TRUE(std::filesystem::exists(file.string() + ".aria2"));

    this->speed(0);
    this->control("start", list);
    ASSERT_TRUE(std::filesystem::exists(file)) << "a partial file with control data is kept";
    auto status = this->run_until_done({slow});
    EXPECT_EQ(status[slow], "complete");
    EXPECT_TRUE(this->read(file) == this->peer_->stored(slow));
}

TYPED_TEST_P(DownloadFlow, MissingFileAndExpiredLinkEndAsErrors) {
    auto& peer = *this->peer_;
    const std::string expired = peer.id_of("expired.bin"), missing = peer.missing_id();
    ASSERT_FALSE(expired.empty());
    peer.expire(expired);
    this->main_window_->drain();
    Json::Value list(Json::arrayValue);
    list.append(this->element(missing, "missing.bin", "file"));
    list.append(this->element(expired, "expired.bin", "file"));
    this->control("insert", list);
    auto status = this->run_until_done({expired});
    EXPECT_EQ(status[expired], "error");

    // The missing file never reaches the engine: its error row comes with the
    // answer to its address, which may come after the expired link has ended.
    bool missing_reported = false;
    test_support::eventually([&] {
        for (auto& m : this->main_window_->drain())
            for (auto& t : m["param"]["tasks"])
                if (t["res_id"].asString() == missing && t["task_status"].asString() == "error" &&
                    t["task_error_message"].asString() == "<f 1><c #FF0000>下载失败，文件不存在！</c></f>")
                    missing_reported = true;
        return missing_reported;
    });
    EXPECT_TRUE(missing_reported);
    EXPECT_FALSE(std::filesystem::exists(*this->folder_ / "downloads" / "missing.bin"));
}

// Listings whose counts claim far more than their pages hold: the folder
// fails after a page or two with the text of the other listing bounds,
// instead of asking for every claimed page or ending as an empty folder. The
// hostile page is served 8 times; a client that followed the claim would ask
// for all of them.
struct hostile_listing {
    const char* what;
    Json::Value first;
    Json::Value repeated;
};

inline Json::Value listing_page(Json::Value pages, Json::Value items, Json::Value entries) {
    Json::Value data;
    data["totalPageCount"] = pages;
    if (!items.isNull()) data["totalCount"] = items;
    data["data"] = entries;
    return data;
}

inline Json::Value listed_files(unsigned count, bool distinct) {
    Json::Value entries(Json::arrayValue);
    for (unsigned i = 0; i < count; ++i) {
        Json::Value item;
        item["resourceType"] = 2;
        item["resourceId"] = "hostile-" + std::to_string(distinct ? i : 0);
        item["name"] = "hostile-" + std::to_string(distinct ? i : 0) + ".bin";
        item["size"] = 3;
        entries.append(item);
    }
    return entries;
}

inline std::vector<hostile_listing> hostile_listings() {
    Json::Value none(Json::arrayValue);
    Json::Value braces(Json::arrayValue);
    for (int i = 0; i < 50; ++i) braces.append(Json::Value(Json::objectValue));
    const Json::Value no_count;
    std::vector<hostile_listing> cases = {
        {"empty pages", listing_page(3000, 150000, none), {}},
        {"pages of {}", listing_page(3000, 150000, braces), {}},
        {"one item a page", listing_page(3000, 150000, listed_files(1, false)), {}},
        {"one item a page without totalCount", listing_page(100000, no_count, listed_files(1, false)), {}},
        {"the same full page again", listing_page(3000, 150000, listed_files(50, false)), {}},
        {"a later page claiming more pages than the first", listing_page(2, no_count, listed_files(50, true)),
         listing_page(100000, no_count, listed_files(50, false))},
        {"fewer items than claimed", listing_page(1, 150000, listed_files(1, false)), {}},
    };
    for (auto& c : cases)
        if (c.repeated.isNull()) c.repeated = c.first;
    return cases;
}

TYPED_TEST_P(DownloadFlow, AFolderWhoseListingClaimsMoreThanItHoldsFailsAfterAFewPages) {
    auto& peer = *this->peer_;
    const std::string tree = peer.id_of("Tree");
    ASSERT_FALSE(tree.empty());
    for (const auto& c : hostile_listings()) {
        SCOPED_TRACE(c.what);
        this->main_window_->drain();
        const size_t before = peer.listing_requests();
        std::vector<Json::Value> pages{c.first};
        pages.insert(pages.end(), 8, c.repeated);
        peer.serve_listings(pages);
        Json::Value insert(Json::arrayValue);
        insert.append(this->element(tree, "Tree", "folder"));
        this->control("insert", insert);
        peer.serve_listings({});

        std::vector<Json::Value> rows;
        for (auto& m : this->main_window_->drain())
            if (m["msg"].asString() == main_window_msg::transmission_tasks_insert)
                for (const auto& t : m["param"]["tasks"]) rows.push_back(t);
        EXPECT_LE(peer.listing_requests() - before, 3u);
        EXPECT_EQ(this->manager_->get_task_count("download"), 0u);
        EXPECT_EQ(rows.size(), 1u);
        if (rows.size() != 1) continue;
        EXPECT_EQ(rows[0]["res_id"].asString(), tree);
        EXPECT_EQ(rows[0]["task_status"].asString(), "error");
        EXPECT_EQ(rows[0]["task_error_message"].asString(),
                  "<f 1><c #FF0000>下载失败，文件夹列表的页数不合理</c></f>");
    }
}

// Folders without end, listed full and consistent page by page: subfolders
// that each list a new subfolder after their files, as deep as asked, and
// pages of new files claiming 100,000 pages, and a tree of folders alone, 50
// wide and 10 deep. The walk ends at the service's 20 levels or once the files
// or the folders pass the task limit (counted as they come), after a bounded
// number of listings, and leaves no folder behind.
struct endless_folder {
    const char* what;
    int files, folders, levels;
    unsigned limit;
    size_t most_listings;
    const char* row_text;  // the folder's error row; none: the request is refused for the limit
};

TYPED_TEST_P(DownloadFlow, AFolderWithoutEndFailsAtTheDepthOrTheTaskLimit) {
    namespace fs = std::filesystem;
    auto& peer = *this->peer_;
    const std::string tree = peer.id_of("Tree");
    ASSERT_FALSE(tree.empty());
    const endless_folder cases[] = {
        {"ever deeper folders", 49, 1, 0, 999, 20, "<f 1><c #FF0000>文件夹层级不能超过20</c></f>"},
        {"pages of new files", 50, 0, 0, 120, 3, nullptr},
        {"pages of new files, the demo's limit", 50, 0, 0, 999, 20, nullptr},
        {"a wide tree of folders alone", 0, 50, 10, 120, 121, nullptr},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value limit;
        limit["max_download_task_count"] = c.limit;
        this->set_option(limit);
        const fs::path local = *this->folder_ / ("endless" + std::to_string(++serial));
        fs::create_directories(local);
        Json::Value endless;
        endless["listing"]["files"] = c.files;
        endless["listing"]["folders"] = c.folders;
        endless["listing"]["pages"] = c.levels ? 1 : c.folders ? 1000 : 100000;
        if (c.levels) endless["listing"]["levels"] = c.levels;
        endless["times"] = -1;
        peer.listing_faults({endless});
        const size_t before = peer.listing_requests();
        this->main_window_->drain();
        Json::Value insert(Json::arrayValue);
        insert.append(this->element(tree, "Endless", "folder"));
        insert[0]["res_local_path"] = local.string();
        this->post_control("insert", insert);
        const auto seen = this->until_control_replies(1);
        const size_t listings = peer.listing_requests() - before;
        peer.listing_faults({});
        if (!this->ends_with_reply(seen)) {
            ADD_FAILURE() << "the walk has not ended after " << listings << " listings";
            // Listings of the made-up folders fail from now on, which ends it.
            this->until_control_replies(1);
            continue;
        }

        std::vector<Json::Value> inserts;
        for (const auto& m : seen)
            if (m["msg"].asString() == main_window_msg::transmission_tasks_insert)
                inserts.push_back(m["param"]);
        ASSERT_EQ(inserts.size(), 1u);
        if (c.row_text) {
            EXPECT_EQ(inserts[0]["task_status"].asString(), "success");
            ASSERT_EQ(inserts[0]["tasks"].size(), 1u);
            const Json::Value& row = inserts[0]["tasks"][0];
            EXPECT_EQ(row["res_id"].asString(), tree);
            EXPECT_EQ(row["res_type"].asString(), "folder");
            EXPECT_EQ(row["task_status"].asString(), "error");
            EXPECT_EQ(row["task_error_type"].asString(), "error_local_path");
            EXPECT_EQ(row["task_error_message"].asString(), c.row_text);
        } else {
            // The refusal the main window shows as "当前任务超过最大任务数，下载失败".
            EXPECT_EQ(inserts[0]["task_status"].asString(), "error");
            EXPECT_EQ(inserts[0]["task_error_message"].asString(), "error_task_count_limit");
            EXPECT_EQ(inserts[0]["count"].asUInt(), c.limit + 1);
        }
        EXPECT_LE(listings, c.most_listings);
        EXPECT_EQ(this->manager_->get_task_count("download"), 0u);
        EXPECT_TRUE(this->manager_->waiting_ids("download").empty());
        EXPECT_TRUE(fs::is_empty(local)) << "the folders the walk made are gone again";
    }
    Json::Value limit;
    limit["max_download_task_count"] = 999;
    this->set_option(limit);
}

// A folder whose listing waits on the service holds no other transfer back:
// a file's download and an upload are accepted meanwhile, and the folder then
// comes whole. A sign-out meanwhile is not held back either, and the folder
// gathered across it queues nothing.
TYPED_TEST_P(DownloadFlow, AFolderWaitingForItsListingHoldsNoOtherTransferBack) {
    namespace fs = std::filesystem;
    auto& peer = *this->peer_;
    const std::string tree = peer.id_of("Tree"), one = peer.id_of("one.bin");
    const std::string x = peer.id_of("x.txt"), y = peer.id_of("y.bin"), slash = peer.id_of("a\\b.bin");
    ASSERT_FALSE(tree.empty());
    ASSERT_FALSE(one.empty());
    const fs::path local = *this->folder_ / "waiting";
    fs::create_directories(local);
    { std::ofstream(local / "up.txt") << "dropped"; }
    Json::Value room;
    room["max_upload_file_size"] = 1 << 20;
    room["disk_remain_size"] = 1 << 20;
    this->set_option(room);
    Json::Value held;
    held["hold"] = true;
    peer.listing_faults({held});
    this->main_window_->drain();

    Json::Value folder(Json::arrayValue);
    folder.append(this->element(tree, "Tree", "folder"));
    folder[0]["res_local_path"] = local.string();
    this->post_control("insert", folder);
    ASSERT_TRUE(test_support::eventually([&] { return peer.held_listings() == 1; }));

    Json::Value file(Json::arrayValue);
    file.append(this->element(one, "one.bin", "file"));
    file[0]["res_local_path"] = local.string();
    this->post_control("insert", file);
    Json::Value upload(Json::arrayValue);
    Json::Value dropped;
    dropped["res_type"] = "file";
    dropped["res_name"] = "up.txt";
    dropped["res_size"] = 7;
    dropped["res_local_path"] = (local / "up.txt").string();
    dropped["res_remote_path"] = tree;
    upload.append(dropped);
    this->post_control("insert", Json::Value(), upload);
    const auto meanwhile = this->until_control_replies(2);
    EXPECT_EQ(peer.held_listings(), 1) << "the folder's listing still waits";
    std::vector<std::string> rows;
    for (const auto& m : meanwhile)
        if (m["msg"].asString() == main_window_msg::transmission_tasks_insert)
            for (const auto& t : m["param"]["tasks"])
                rows.push_back(m["param"]["task_type"].asString() + ":" + t["res_name"].asString());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"download:one.bin", "upload:up.txt"}));

    peer.release_listings();
    const auto after = this->until_control_replies(1);
    ASSERT_TRUE(this->ends_with_reply(after));
    std::vector<std::string> tree_rows;
    for (const auto& m : after)
        if (m["msg"].asString() == main_window_msg::transmission_tasks_insert)
            for (const auto& t : m["param"]["tasks"]) tree_rows.push_back(t["res_id"].asString());
    std::vector<std::string> tree_files{x, y, slash};
    std::sort(tree_files.begin(), tree_files.end());
    std::sort(tree_rows.begin(), tree_rows.end());
    EXPECT_EQ(tree_rows, tree_files);
    auto waiting = this->manager_->waiting_ids("download");
    ASSERT_EQ(waiting.size(), 4u);
    EXPECT_EQ(waiting[0], one);
    std::sort(waiting.begin() + 1, waiting.end());
    EXPECT_EQ(std::vector<std::string>(waiting.begin() + 1, waiting.end()), tree_files);
    EXPECT_EQ(this->manager_->waiting_ids("upload").size(), 1u);

    // The user signs out while the folder's listing waits; the missing
    // download folder the walk made goes again too.
    const fs::path again = *this->folder_ / "signed_out";
    fs::create_directories(again);
    peer.listing_faults({held});
    folder[0]["res_local_path"] = (again / "new").string();
    this->post_control("insert", folder);
    ASSERT_TRUE(test_support::eventually([&] { return peer.held_listings() == 1; }));
    Json::Value clear;
    clear["msg"] = transmission_tasks_manager_msg::clear_all_transmission_tasks;
    std::string reply;
    EXPECT_TRUE(send_and_wait(clear, reply, transmission_tasks_manager_msg::routing_name))
        << "the sign-out is answered while the listing waits";
    peer.release_listings();
    const auto gone = this->until_control_replies(1);
    peer.listing_faults({});
    ASSERT_TRUE(this->ends_with_reply(gone));
    EXPECT_EQ(gone.size(), 1u) << "nothing is told of the folder";
    EXPECT_EQ(this->manager_->get_task_count("download"), 0u);
    EXPECT_TRUE(this->manager_->waiting_ids("download").empty());
    EXPECT_TRUE(fs::is_empty(again)) << "the folders the walk made are gone again";
}

// Names the local rule accepts but no disk holds: a name past the file
// system's name limit, alone or inside a folder, and a tree whose path passes
// PATH_MAX below a long local folder. Each is refused when it is inserted, with the texts of the other
// local-name refusals; the folders are failed whole, and the folders their
// expansion made are gone again, while the user's own folder stays.
TYPED_TEST_P(DownloadFlow, NamesNoDiskHoldsAreRefusedAtInsertAndLeaveNoFolders) {
    namespace fs = std::filesystem;
    auto& peer = *this->peer_;
    const std::string long_file = peer.id_of(flow_long_names()[0]);
    const std::string long_folder = peer.id_of("Long"), deep = peer.id_of("Deep");
    ASSERT_FALSE(long_file.empty());
    ASSERT_FALSE(long_folder.empty());
    ASSERT_FALSE(deep.empty());
    const fs::path downloads = *this->folder_ / "downloads";
    fs::create_directories(downloads / "Long");
    // Deep's own name fits below it; its third level passes PATH_MAX.
    fs::path far = downloads;
    while (far.string().size() < 3500) far /= std::string(250, 'l');
    fs::create_directories(far);
    this->main_window_->drain();
    Json::Value insert(Json::arrayValue);
    insert.append(this->element(long_file, flow_long_names()[0], "file"));
    insert.append(this->element(long_folder, "Long", "folder"));
    Json::Value deep_element = this->element(deep, "Deep", "folder");
    deep_element["res_local_path"] = far.string();
    insert.append(deep_element);
    this->control("insert", insert);

    std::map<std::string, Json::Value> rows;
    for (auto& m : this->main_window_->drain())
        if (m["msg"].asString() == main_window_msg::transmission_tasks_insert)
            for (const auto& t : m["param"]["tasks"]) rows[t["res_id"].asString()] = t;
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[long_file]["task_status"].asString(), "error");
    EXPECT_EQ(rows[long_file]["task_error_message"].asString(),
              "<f 1><c #FF0000>下载失败，文件名无法用作本地文件名</c></f>");
    for (const auto& folder : {long_folder, deep}) {
        EXPECT_EQ(rows[folder]["task_status"].asString(), "error") << folder;
        EXPECT_EQ(rows[folder]["task_error_message"].asString(),
                  "<f 1><c #FF0000>下载失败，文件夹中有无法用作本地文件名的名称</c></f>")
            << folder;
    }
    EXPECT_EQ(this->manager_->get_task_count("download"), 0u);
    EXPECT_TRUE(fs::is_directory(downloads / "Long")) << "the user's folder stays";
    EXPECT_FALSE(fs::exists(downloads / "Long" / "Made"));
    EXPECT_TRUE(fs::is_directory(far));
    EXPECT_FALSE(fs::exists(far / "Deep"));
    std::error_code ec;
    fs::remove_all(downloads / "Long", ec);
    fs::remove_all(downloads / std::string(250, 'l'), ec);
}

REGISTER_TYPED_TEST_SUITE_P(DownloadFlow, DownloadsAFileAndAFolderTreeKeepingHostileNamesInside,
                            PausedDownloadContinuesItsPartialFile, MissingFileAndExpiredLinkEndAsErrors,
                            AFolderWhoseListingClaimsMoreThanItHoldsFailsAfterAFewPages,
                            AFolderWithoutEndFailsAtTheDepthOrTheTaskLimit,
                            AFolderWaitingForItsListingHoldsNoOtherTransferBack,
                            NamesNoDiskHoldsAreRefusedAtInsertAndLeaveNoFolders);
