// The task manager's upload requests against stand-ins of "main_window",
// "upload_controller" and "orlo_core" on the router, with real local folders.
#include "router_fakes.h"
#include "transfer/transmission_tasks_manager.h"

#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/transmission_tasks_manager.h"
#include "messages/upload_controller.h"
#include "runtime/md5.h"
#include "runtime/settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <set>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

// Fixture that builds a fresh transmission_tasks_manager for each test, with fakes answering for
// the main window, the upload controller and orlo_core. Tests send control requests through send()
// and then read what reached the fakes: directory requests recorded by the orlo fake, main window
// notices since the last forget_notices(), and messages drained from the controller queue.
class ManagerUploads : public ::testing::Test {
protected:
    // Per-test scratch folder under the system temp directory, created in SetUp and removed in
    // TearDown.
    fs::path folder;
    // The completed lengths of the main window's upload rows (0 for a row not named).
    std::mutex rows_lock;
    // Written by set_row_length on the test thread and read by the fake's handler, so both sides
    // take rows_lock; operator[] in the handler is what turns an unknown id into 0.
    std::map<std::string, int64_t> row_lengths;
    // Answers only get_upload_task_completed_length. Any other main window message gets no reply
    // and is only recorded, and notices() later reads those records.
    scripted_component main_window{
        main_window_msg::routing_name, [this](const Json::Value& m) -> std::optional<Json::Value> {
            if (json_get_string(m, "msg") != main_window_msg::get_upload_task_completed_length)
                return std::nullopt;
            const std::string id = m["param"]["res_id"].asString();
            Json::Value reply;
            reply["msg"] = main_window_msg::get_upload_task_completed_length_response;
            reply["param"]["res_id"] = id;
            std::lock_guard guard(rows_lock);
            reply["param"]["res_completed_length"] = static_cast<double>(row_lengths[id]);
            return reply;
        }};
    std::size_t notices_seen = 0;  // the main window's messages before this one are forgotten
    // Collects every message routed to the upload controller; controller_messages() and the resume
    // test drain it.
    routed_queue controller{upload_controller_msg::routing_name};
    std::mutex directories_lock;
    std::vector<Json::Value> directories;  // "new_directory" params, in order
    // parent|name -> {code, dirId, name}
    std::map<std::string, std::vector<std::string>> answers;
    // Held by pointer so a test can destroy it and register a different orlo_core fake under the
    // same routing name.
    std::unique_ptr<scripted_component> orlo;
    // Reset first in TearDown, so the manager is gone before the folder it was given files from is
    // removed.
    std::unique_ptr<transmission_tasks_manager> manager;

    void SetUp() override {
        // A per-process counter joined with the pid keeps folder names apart, both across tests in
        // one run and across runs at the same time.
        static int serial = 0;
        folder = fs::temp_directory_path() /
                 ("upload_ops_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
        fs::create_directories(folder);
        // Records each new_directory param, then replies from answers keyed "parent_id|dir_name".
        // With no entry it replies code "10200" and a dirId of "parent/name", so an unscripted
        // tree yields ids such as "R/T/a".
        orlo = std::make_unique<scripted_component>(
            orlo_core_msg::routing_name, [this](const Json::Value& m) -> std::optional<Json::Value> {
                const Json::Value& p = m["param"];
                std::lock_guard guard(directories_lock);
                directories.push_back(p);
                auto it = answers.find(p["parent_id"].asString() + "|" + p["dir_name"].asString());
                Json::Value reply;
                reply["msg"] = orlo_core_msg::new_directory_response;
                if (it == answers.end()) {
                    reply["param"]["code"] = "10200";
                    reply["param"]["data"]["dirId"] =
                        p["parent_id"].asString() + "/" + p["dir_name"].asString();
                    reply["param"]["data"]["name"] = p["dir_name"].asString();
                } else {
                    reply["param"]["code"] = it->second[0];
                    reply["param"]["data"]["dirId"] = it->second[1];
                    reply["param"]["data"]["name"] = it->second[2];
                }
                return reply;
            });
        transmission_tasks_manager::options o;
        // The manager schedules nothing on its own; a test that needs a pass calls
        // run_scheduler_pass() itself.
        o.run_scheduler = false;
        manager = std::make_unique<transmission_tasks_manager>(o);
        // 1 << 30 bytes (1073741824) for both limits, so the small test files pass the size and
        // space checks unless a test lowers them.
        set_option("max_upload_file_size", 1 << 30);
        set_option("disk_remain_size", 1 << 30);
    }
    void TearDown() override {
        manager.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // Blocks until the manager replies, and the tests read the fakes right after. An ASSERT inside
    // this helper ends only the helper, not the calling test.
    void send(const std::string& msg, const Json::Value& param) {
        Json::Value request;
        request["msg"] = msg;
        request["param"] = param;
        std::string reply;
        ASSERT_TRUE(send_and_wait(request, reply, transmission_tasks_manager_msg::routing_name)) << msg;
    }
    // Sent as Json::Int64 so that values wider than 32 bits keep their value.
    void set_option(const std::string& name, int64_t value) {
        Json::Value param;
        param[name] = static_cast<Json::Int64>(value);
        send(transmission_tasks_manager_msg::set_option, param);
    }
    // control is the verb ("insert", "reinsert", "start", "pause", "remove", "pause_all",
    // "start_all") and uploads is the element list it applies to.
    void control(const std::string& word, const Json::Value& uploads) {
        Json::Value param;
        param["control"] = word;
        param["uploads"] = uploads;
        send(transmission_tasks_manager_msg::control_transmission_tasks, param);
    }
    // Writes size bytes of 'x', creating any missing parent folders, and returns the path as a
    // string for file_element.
    std::string make_file(const fs::path& path, std::size_t size = 3) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path.string();
    }
    // The default remote parent "R" matches the keys the tests script, such as "R|Photos".
    Json::Value folder_element(const fs::path& path, const std::string& remote = "R") {
        Json::Value e;
        e["res_type"] = "folder";
        e["res_local_path"] = path.string();
        e["res_remote_path"] = remote;
        return e;
    }
    // res_size is given apart from the bytes on disk, so a test can declare a size that differs
    // from the file, for example 100 for a 1-byte file.
    Json::Value file_element(const std::string& path, int64_t size = 3, const std::string& remote = "R") {
        Json::Value e;
        e["res_type"] = "file";
        e["res_local_path"] = path;
        e["res_remote_path"] = remote;
        e["res_name"] = fs::path(path).filename().string();
        e["res_size"] = static_cast<double>(size);
        return e;
    }
    Json::Value one(const Json::Value& element) {
        Json::Value list(Json::arrayValue);
        list.append(element);
        return list;
    }
    // Copied under the lock because the orlo fake appends from its own thread.
    std::vector<Json::Value> directory_requests() {
        std::lock_guard guard(directories_lock);
        return directories;
    }
    void set_answer(const std::string& key, std::vector<std::string> answer) {
        std::lock_guard guard(directories_lock);
        answers[key] = std::move(answer);
    }
    // Keeps only the params of messages named name that arrived after notices_seen, in the order
    // they arrived.
    std::vector<Json::Value> notices(const std::string& name) {
        EXPECT_TRUE(main_window.took_everything_queued());
        const std::vector<Json::Value> all = main_window.received();
        std::vector<Json::Value> out;
        for (std::size_t i = notices_seen; i < all.size(); ++i) {
            if (json_get_string(all[i], "msg") == name) out.push_back(all[i]["param"]);
        }
        return out;
    }
    // Marks every message received so far as seen, so later notices() and inserted() calls start
    // after them.
    void forget_notices() {
        EXPECT_TRUE(main_window.took_everything_queued());
        notices_seen = main_window.received().size();
    }
    void set_row_length(const std::string& res_id, int64_t length) {
        std::lock_guard guard(rows_lock);
        row_lengths[res_id] = length;
    }
    // Flattens the tasks arrays of every insert notice since the last forget_notices(), so several
    // batches read as one ordered list.
    std::vector<Json::Value> inserted() {
        std::vector<Json::Value> out;
        for (const auto& n : notices(main_window_msg::transmission_tasks_insert)) {
            for (const auto& t : n["tasks"]) out.push_back(t);
        }
        return out;
    }
    // Each message becomes "msg:res_id", for example "new_task:t1"; drained messages are not
    // returned by the next call.
    std::vector<std::string> controller_messages() {
        std::vector<std::string> out;
        for (auto& m : controller.drain())
            out.push_back(json_get_string(m, "msg") + ":" + m["param"]["res_id"].asString());
        return out;
    }
};

TEST_F(ManagerUploads, AFolderTreeIsCreatedRemotelyLevelByLevelAndItsFilesQueued) {
    const fs::path photos = folder / "Photos";
    const std::string a = make_file(photos / "a.jpg"), b = make_file(photos / "b.jpg");
    const std::string c = make_file(photos / "2023" / "c.jpg", 5);
    // The fake renames Photos to Photos(1) with id P. The manager then asks again for Photos(1)
    // with conflict_check and gets code 30110 with the same id. It still files a.jpg and b.jpg
    // under P, and it creates 2023 under P as Y.
    set_answer("R|Photos", {"10200", "P", "Photos(1)"});
    set_answer("R|Photos(1)", {"30110", "P", ""});
    set_answer("P|2023", {"10200", "Y", "2023"});
    control("insert", one(folder_element(photos)));
    const auto directories = directory_requests();

    ASSERT_EQ(directories.size(), 3u);
    EXPECT_EQ(directories[0]["parent_id"].asString(), "R");
    EXPECT_EQ(directories[0]["dir_name"].asString(), "Photos");
    // Only the repeat for the returned name carries conflict_check; the first request for the
    // uploaded folder does not.
    EXPECT_FALSE(directories[0].isMember("conflict_check"));
    EXPECT_EQ(directories[1]["dir_name"].asString(), "Photos(1)");
    EXPECT_TRUE(directories[1]["conflict_check"].asBool());
    EXPECT_EQ(directories[2]["parent_id"].asString(), "P");
    EXPECT_EQ(directories[2]["dir_name"].asString(), "2023");

    // One refresh notice, for the remote parent R that the folder was uploaded into.
    ASSERT_EQ(notices(main_window_msg::auto_flush_files).size(), 1u);
    EXPECT_EQ(notices(main_window_msg::auto_flush_files)[0]["parent_id"].asString(), "R");
    EXPECT_EQ(notices(main_window_msg::transmission_insert_valid).size(), 1u);
    const auto tasks = inserted();
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0]["res_local_path"].asString(), a);
    EXPECT_EQ(tasks[0]["res_remote_path"].asString(), "P");
    // The id is the MD5 of the local path, "::" and the remote parent id.
    EXPECT_EQ(tasks[0]["res_id"].asString(), md5_string(a + "::P"));
    EXPECT_EQ(tasks[0]["res_ext"].asString(), "jpg");
    EXPECT_EQ(tasks[1]["res_local_path"].asString(), b);
    EXPECT_EQ(tasks[2]["res_local_path"].asString(), c);
    EXPECT_EQ(tasks[2]["res_remote_path"].asString(), "Y");
    EXPECT_EQ(tasks[2]["res_size"].asDouble(), 5.0);
    EXPECT_EQ(tasks[2]["task_status"].asString(), "waiting");
    // All three files wait, and each counts against the upload task count.
    EXPECT_EQ(manager->waiting_ids("upload").size(), 3u);
    EXPECT_EQ(manager->get_task_count("upload"), 3u);
}

TEST_F(ManagerUploads, AFolderThatWasNotCreatedFailsItsFilesInsteadOfUploadingElsewhere) {
    const fs::path top = folder / "Top";
    make_file(top / "a.txt");
    make_file(top / "deep" / "b.txt");
    make_file(top / "ok" / "c.txt");
    set_answer("R|Top", {"10200", "T", "Top"});
    // deep is answered 60000 and ok is answered 30120. The test expects deep's file to fail with
    // error_remote_path, ok's file to fail with error_local_path and the level message, and only
    // a.txt to be queued.
    set_answer("T|deep", {"60000", "", ""});
    set_answer("T|ok", {"30120", "", ""});
    control("insert", one(folder_element(top)));
    const auto tasks = inserted();
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0]["task_status"].asString(), "waiting");
    EXPECT_EQ(tasks[1]["task_status"].asString(), "error");
    EXPECT_EQ(tasks[1]["task_error_type"].asString(), "error_remote_path");
    EXPECT_EQ(tasks[1]["task_error_message"].asString(), "<f 1><c #FF0000>创建文件夹失败</c></f>");
    EXPECT_EQ(tasks[2]["task_error_type"].asString(), "error_local_path");
    EXPECT_EQ(tasks[2]["task_error_message"].asString(), "<f 1><c #FF0000>文件夹层级不能超过20</c></f>");
    EXPECT_EQ(manager->waiting_ids("upload").size(), 1u);
    EXPECT_EQ(manager->get_task_count("upload"), 1u);

    // The uploaded folder itself not created: nothing of the tree is queued.
    forget_notices();
    // Now the uploaded folder itself is answered 60000.
    set_answer("R|Top", {"60000", "", ""});
    control("insert", one(folder_element(top, "R")));
    for (const auto& t : inserted()) EXPECT_EQ(t["task_error_type"].asString(), "error_remote_path");
    // Still only the a.txt task from the first insert.
    EXPECT_EQ(manager->waiting_ids("upload").size(), 1u);
}

TEST_F(ManagerUploads, WholeRequestsAreRefusedBeforeAnythingIsCreated) {
    fs::path deep = folder / "D";
    // D plus l1 through l18 makes 19 folder components, with ok19.txt below them.
    for (int i = 1; i < 19; ++i) deep /= "l" + std::to_string(i);
    make_file(deep / "ok19.txt");
    // 19 components pass the structure check; the folder is then refused
    // remotely, which spares the test creating every level.
    set_answer("R|D", {"60000", "", ""});
    control("insert", one(folder_element(folder / "D")));
    ASSERT_EQ(inserted().size(), 1u);
    EXPECT_EQ(inserted()[0]["task_error_type"].asString(), "error_remote_path");
    forget_notices();
    // The count of directory requests so far, used to show that the later refusals ask for none.
    const std::size_t asked = directory_requests().size();

    make_file(deep / "l19" / "x.txt");  // 20 components
    // A local name can hold at most 255 bytes here, and no name is wider
    // than its bytes, so the width limit of walked names is shown from below:
    // 127 characters of width 2 and one of width 1 pass.
    std::string narrow_name;
    // Each U+0100 takes 2 bytes in UTF-8, so 127 of them plus "a" is 254 + 1 = 255 bytes.
    for (int i = 0; i < 127; ++i) narrow_name += "\u0100";
    make_file(folder / "N" / (narrow_name + "a") / "z.txt");

    struct refusal {
        Json::Value request;
        std::string why;
    };
    // The tree under D now reaches 20 components, so the whole request gets a single error notice
    // and no new directory request.
    for (const refusal& r : {refusal{one(folder_element(folder / "D")), "error_local_path"}}) {
        control("insert", r.request);
        const auto refused = notices(main_window_msg::transmission_tasks_insert);
        ASSERT_EQ(refused.size(), 1u) << r.why;
        EXPECT_EQ(refused[0]["task_status"].asString(), "error");
        EXPECT_EQ(refused[0]["task_error_message"].asString(), r.why);
        EXPECT_EQ(directory_requests().size(), asked);
        forget_notices();
    }
    // The folder holding the 255-byte name is walked, and its z.txt is inserted.
    control("insert", one(folder_element(folder / "N")));
    EXPECT_EQ(inserted().size(), 1u);
    forget_notices();

    set_option("max_upload_task_count", 2);  // one task is counted already
    Json::Value two(Json::arrayValue);
    // Two files on top of the one already counted would make three, over the limit of two. The
    // whole list is refused in one notice with count 2, and nothing more is counted.
    two.append(file_element(make_file(folder / "f1")));
    two.append(file_element(make_file(folder / "f2")));
    control("insert", two);
    const auto refused = notices(main_window_msg::transmission_tasks_insert);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["task_error_message"].asString(), "error_task_count_limit");
    EXPECT_EQ(refused[0]["count"].asUInt(), 2u);
    EXPECT_EQ(manager->get_task_count("upload"), 1u);
}

TEST_F(ManagerUploads, FileChecksTakeTheLastFailedOneAndRefusedFilesAreNotCounted) {
    // With both limits at 0, the 10-byte file fails both the size check and the space check, and
    // the test expects error_remote_disk_space. The empty file, 0 against 0, is queued.
    set_option("max_upload_file_size", 0);
    set_option("disk_remain_size", 0);
    Json::Value list(Json::arrayValue);
    list.append(file_element(make_file(folder / "big.bin", 10), 10));
    list.append(file_element(make_file(folder / "empty.bin", 0), 0));
    control("insert", list);
    auto tasks = inserted();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["task_error_type"].asString(), "error_remote_disk_space");
    EXPECT_EQ(tasks[0]["task_error_message"].asString(),
              "<f 1><c #FF0000>空间不足，<a " + settings().web_host + "/vip>获取特权</a></c></f>");
    EXPECT_EQ(tasks[1]["task_status"].asString(), "waiting");
    // Only the waiting empty file is counted.
    EXPECT_EQ(manager->get_task_count("upload"), 1u);

    forget_notices();
    set_option("disk_remain_size", 1000);
    set_option("max_upload_file_size", 50);
    // 256 characters, one more than the 255 named in the expected message.
    std::string long_name(256, 'n');
    // The 200-character local name is accepted, but the declared size of 100 exceeds
    // max_upload_file_size of 50, which gives error_local_file.
    control("insert", one(file_element(make_file(folder / long_name.substr(0, 200), 1), 100)));
    // The file on disk is 3 bytes, but res_name is 256 characters, which gives the name length
    // error.
    Json::Value named = file_element(make_file(folder / "x"), 3);
    named["res_name"] = long_name;
    control("insert", one(named));
    tasks = inserted();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["task_error_type"].asString(), "error_local_file");
    EXPECT_EQ(tasks[1]["task_error_type"].asString(), "error_local_path");
    EXPECT_EQ(tasks[1]["task_error_message"].asString(), "<f 1><c #FF0000>文件名长度超过限制（255）</c></f>");
}

TEST_F(ManagerUploads, AFolderThatCannotBeWalkedWholeIsRefusedAndAFileWithoutPathIsNotQueued) {
    // A folder deep enough that its path is longer than any path the system
    // opens: the walk cannot open it, whoever runs it (root too).
    const fs::path top = folder / "Top";
    make_file(top / "a.txt");
    const std::string level(200, 'd');
    // Each level adds 201 bytes, the name plus a separator. With a PATH_MAX of 4096 this gives
    // 4096 / 200 + 2 = 22 levels, about 4422 bytes in all.
    const int depth = PATH_MAX / static_cast<int>(level.size()) + 2;
    // Folders are made and entered relative to open descriptors with mkdirat and openat, so the
    // full path is never opened. fds holds one descriptor per level, with Top first.
    std::vector<int> fds{::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(fds.back(), 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(fds.back(), level.c_str(), 0700), 0);
        fds.push_back(::openat(fds.back(), level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(fds.back(), 0);
    }
    // A file at the bottom gives the walk something to reach.
    const int deepest_file = ::openat(fds.back(), "b.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(deepest_file, 0);
    ::close(deepest_file);
    // Taken down level by level: no path of it is opened whole.
    std::shared_ptr<void> take_down(nullptr, [fds](void*) mutable {
        ::unlinkat(fds.back(), "b.txt", 0);
        // Closes the deepest descriptor, then removes that folder through its parent's descriptor,
        // ending at Top's.
        while (fds.size() > 1) {
            ::close(fds.back());
            fds.pop_back();
            ::unlinkat(fds.back(), std::string(200, 'd').c_str(), AT_REMOVEDIR);
        }
        ::close(fds.back());
    });

    // The folder comes with an ordinary file beside it. The refusal covers the whole list, so
    // beside.txt is not queued either.
    Json::Value list(Json::arrayValue);
    list.append(folder_element(top));
    list.append(file_element(make_file(folder / "beside.txt")));
    control("insert", list);
    ASSERT_EQ(notices(main_window_msg::transmission_tasks_insert).size(), 1u);
    EXPECT_EQ(notices(main_window_msg::transmission_tasks_insert)[0]["task_status"].asString(), "error");
    EXPECT_EQ(notices(main_window_msg::transmission_tasks_insert)[0]["task_error_message"].asString(),
              "error_name_limit");
    EXPECT_TRUE(notices(main_window_msg::transmission_insert_valid).empty());
    EXPECT_TRUE(directory_requests().empty());
    EXPECT_TRUE(manager->waiting_ids("upload").empty());
    forget_notices();

    // An empty local path yields no inserted task and no count.
    control("insert", one(file_element("")));
    EXPECT_TRUE(inserted().empty());
    EXPECT_TRUE(manager->waiting_ids("upload").empty());
    EXPECT_EQ(manager->get_task_count("upload"), 0u);
}

TEST_F(ManagerUploads, EachRemoteFolderIsAskedForOncePerRequest) {
    const fs::path top = folder / "T";
    fs::path level = top;
    // Puts f.txt in T and in each of a, b, c and d: five files on five levels.
    for (const char* name : {"a", "b", "c", "d"}) {
        make_file(level / "f.txt");
        level /= name;
    }
    make_file(level / "f.txt");
    control("insert", one(folder_element(top)));
    const auto requests = directory_requests();
    std::set<std::string> asked;
    // The key includes the conflict check, so the repeat for T with the check is told apart from
    // the first request for T.
    for (const auto& r : requests) {
        const std::string key = r["parent_id"].asString() + "|" + r["dir_name"].asString() +
                                (r["conflict_check"].asBool() ? " (check)" : "");
        EXPECT_TRUE(asked.insert(key).second) << "asked twice: " << key;
    }
    // The uploaded folder, its check as the first level of the entries below it, and four levels.
    EXPECT_EQ(requests.size(), 6u);
    const auto tasks = inserted();
    ASSERT_EQ(tasks.size(), 5u);
    // The unscripted fake builds ids as parent/name, so the deepest file's remote path spells out
    // the whole chain.
    EXPECT_EQ(tasks[4]["res_remote_path"].asString(), "R/T/a/b/c/d");
    EXPECT_EQ(manager->waiting_ids("upload").size(), 5u);
}

TEST_F(ManagerUploads, ControlRequestsAreServedWhileAFolderIsCreatedRemotely) {
    std::mutex gate_lock;
    std::condition_variable gate_cv;
    bool open = false;
    int asked = 0;
    orlo.reset();  // one component of the name at a time
    // Each new_directory request blocks until release() opens the gate, which holds the insert
    // inside the manager.
    orlo = std::make_unique<scripted_component>(
        orlo_core_msg::routing_name, [&](const Json::Value& m) -> std::optional<Json::Value> {
            std::unique_lock guard(gate_lock);
            ++asked;
            gate_cv.wait(guard, [&] { return open; });
            Json::Value reply;
            reply["msg"] = orlo_core_msg::new_directory_response;
            reply["param"]["code"] = "10200";
            reply["param"]["data"]["dirId"] =
                m["param"]["parent_id"].asString() + "/" + m["param"]["dir_name"].asString();
            reply["param"]["data"]["name"] = m["param"]["dir_name"].asString();
            return reply;
        });
    auto release = [&] {
        std::lock_guard guard(gate_lock);
        open = true;
        gate_cv.notify_all();
    };
    // The deleter opens the gate when the test ends, even after a failed ASSERT, so the blocked
    // handler can return and teardown does not wait on it.
    std::shared_ptr<void> open_at_end(nullptr, [&](void*) { release(); });
    control("insert", one(file_element(make_file(folder / "queued.txt"))));
    ASSERT_EQ(manager->waiting_ids("upload").size(), 1u);

    const fs::path top = folder / "Slow";
    make_file(top / "s.txt");
    Json::Value request;
    request["msg"] = transmission_tasks_manager_msg::control_transmission_tasks;
    request["sender"] = "test";
    request["param"]["control"] = "insert";
    request["param"]["uploads"] = one(folder_element(top));
    // Pushed without waiting for a reply, since send() would block behind the gated folder
    // request.
    msg_routine_server::instance()->push_message(transmission_tasks_manager_msg::routing_name,
                                                 json_write_styled(request));
    // The insert waits for its folder now.
    ASSERT_TRUE(test_support::eventually([&] {
        std::lock_guard guard(gate_lock);
        return asked == 1;
    }));

    Json::Value removal(Json::arrayValue);
    Json::Value gone;
    // The queued.txt task is the first one inserted. Removing it while the folder insert is held
    // shows that control requests are served in the meantime.
    gone["res_id"] = inserted().at(0)["res_id"];
    gone["task_status"] = "waiting";
    removal.append(gone);
    control("remove", removal);
    EXPECT_TRUE(manager->waiting_ids("upload").empty());

    release();
    // The result is not asserted; the EXPECT below checks the final count.
    test_support::eventually([&] { return !manager->waiting_ids("upload").empty(); });
    EXPECT_EQ(manager->waiting_ids("upload").size(), 1u)
        << "the folder's file is queued once its folder exists";
}

TEST_F(ManagerUploads, TwentyFiveFilesGoInBatchesOfTenAndAMissingFolderStillAnswers) {
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < 25; ++i) list.append(file_element(make_file(folder / ("f" + std::to_string(i)))));
    control("insert", list);
    EXPECT_EQ(notices(main_window_msg::transmission_insert_valid).size(), 1u);
    const auto batches = notices(main_window_msg::transmission_tasks_insert);
    // The 25 tasks arrive in three notices of 10, 10 and 5.
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0]["tasks"].size(), 10u);
    EXPECT_EQ(batches[1]["tasks"].size(), 10u);
    EXPECT_EQ(batches[2]["tasks"].size(), 5u);
    forget_notices();

    // A folder that does not exist still gets one insert_valid and one empty insert notice, and no
    // directory is asked for.
    control("insert", one(folder_element(folder / "gone")));
    EXPECT_EQ(notices(main_window_msg::transmission_insert_valid).size(), 1u);
    ASSERT_EQ(notices(main_window_msg::transmission_tasks_insert).size(), 1u);
    EXPECT_EQ(notices(main_window_msg::transmission_tasks_insert)[0]["tasks"].size(), 0u);
    EXPECT_TRUE(directory_requests().empty());
}

TEST_F(ManagerUploads, ReinsertSkipsWaitingTasksAndKeepsIds) {
    // reinsert takes res_id from the element instead of computing one, so the waiting id is
    // "keep".
    Json::Value element = file_element(make_file(folder / "a"));
    element["res_id"] = "keep";
    control("reinsert", one(element));
    EXPECT_EQ(manager->waiting_ids("upload"), std::vector<std::string>{"keep"});
    forget_notices();
    // The same id is already waiting, so the second reinsert inserts nothing and sends no
    // insert_valid.
    control("reinsert", one(element));
    const auto n = notices(main_window_msg::transmission_tasks_insert);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0]["tasks"].size(), 0u);
    EXPECT_TRUE(notices(main_window_msg::transmission_insert_valid).empty());
}

TEST_F(ManagerUploads, StartsAndRetriesCountATaskOnceAndRemoveGivesItBack) {
    Json::Value element = file_element(make_file(folder / "a"));
    element["res_id"] = "t1";
    control("start", one(element));
    // Both starts reach the controller as new_task, but the task is counted once.
    control("start", one(element));  // a retry presses start again
    EXPECT_EQ(manager->get_task_count("upload"), 1u);
    EXPECT_EQ(manager->active_ids("upload"), std::vector<std::string>{"t1"});
    EXPECT_EQ(controller_messages(), (std::vector<std::string>{"new_task:t1", "new_task:t1"}));

    control("pause", one(element));
    EXPECT_EQ(manager->held_ids("upload"), std::vector<std::string>{"t1"});
    EXPECT_EQ(controller_messages(), std::vector<std::string>{"pause_task:t1"});
    EXPECT_EQ(
        notices(main_window_msg::transmission_tasks_status).back()["tasks"][0]["task_status"].asString(),
        "pause");

    Json::Value removal;
    removal["res_id"] = "t1";
    removal["task_status"] = "pause";
    // task_status tells the manager which list the task is in, here the held list.
    control("remove", one(removal));
    EXPECT_TRUE(manager->held_ids("upload").empty());
    EXPECT_EQ(manager->get_task_count("upload"), 0u);
    EXPECT_EQ(controller_messages(), (std::vector<std::string>{"pause_task:t1", "remove_task:t1"}));
}

TEST_F(ManagerUploads, StartWithEverySlotTakenMakesRoomAndStartAllNotifiesAnInsert) {
    Json::Value all(Json::arrayValue);
    for (int i = 1; i <= 6; ++i) {
        Json::Value e = file_element(make_file(folder / ("s" + std::to_string(i))));
        e["res_id"] = "s" + std::to_string(i);
        all.append(e);
    }
    Json::Value first5(Json::arrayValue);
    for (int i = 0; i < 5; ++i) first5.append(all[i]);
    // Five starts fill every slot.
    control("start", first5);
    // Drains the five new_task messages, so only the next start's messages are checked.
    controller_messages();
    control("start", one(all[5]));
    // The sixth start pauses s5, the last of the five, moves it to waiting and starts s6. The
    // count stays at six.
    EXPECT_EQ(controller_messages(), (std::vector<std::string>{"pause_task:s5", "new_task:s6"}));
    EXPECT_EQ(manager->waiting_ids("upload"), std::vector<std::string>{"s5"});
    EXPECT_EQ(manager->get_task_count("upload"), 6u);

    forget_notices();
    control("pause_all", all);
    EXPECT_EQ(manager->held_ids("upload").size(), 6u);
    // start_all moves all six held tasks to waiting and sends them as one insert notice.
    control("start_all", all);
    EXPECT_EQ(manager->waiting_ids("upload").size(), 6u);
    EXPECT_EQ(manager->get_task_count("upload"), 6u);
    EXPECT_EQ(notices(main_window_msg::transmission_tasks_insert).back()["tasks"].size(), 6u);
}

// The manager's record of a running upload keeps the length it was started
// with. An upload that made room for another, and a paused one started
// again, go on from what the main window's row holds (the bytes the service
// has), not from the first byte.
TEST_F(ManagerUploads, AResumedUploadGoesOnFromTheLengthItsRowHolds) {
    Json::Value all(Json::arrayValue);
    for (int i = 1; i <= 6; ++i) {
        Json::Value e = file_element(make_file(folder / ("r" + std::to_string(i)), 1000), 1000);
        e["res_id"] = "r" + std::to_string(i);
        all.append(e);
    }
    Json::Value first5(Json::arrayValue);
    for (int i = 0; i < 5; ++i) first5.append(all[i]);
    control("start", first5);
    controller.drain();
    // These are the lengths the main window fake reports for r1 and r5; every other row reads 0.
    set_row_length("r1", 400);
    set_row_length("r5", 700);
    // The new task's length, or -1 when the controller was told no new task.
    const auto started_at = [this](const std::string& res_id) -> int64_t {
        for (auto& m : controller.drain())
            if (json_get_string(m, "msg") == upload_controller_msg::new_task &&
                m["param"]["res_id"].asString() == res_id)
                return json_get_int64("res_completed_length", m["param"]);
        return -1;
    };

    // The sixth start pushes r5 out to waiting.
    control("start", one(all[5]));
    EXPECT_EQ(manager->waiting_ids("upload"), std::vector<std::string>{"r5"});
    // Pausing r6 frees a slot, and the scheduler pass below then starts r5 again.
    control("pause", one(all[5]));
    controller.drain();
    manager->run_scheduler_pass();
    EXPECT_EQ(started_at("r5"), 700) << "the upload that made room";

    // The row's button sends the row as it reads.
    Json::Value row = all[0];
    // The row's completed length travels with the pause and start requests, and the restart uses
    // it.
    row["res_completed_length"] = 400.0;
    control("pause", one(row));
    control("start", one(row));
    EXPECT_EQ(started_at("r1"), 400) << "the paused upload";
}

}  // namespace
