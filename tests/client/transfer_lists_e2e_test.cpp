// The transfer lists of the real client against the local service, driven
// through the automation socket: downloads listed in the user's task table
// run at sign-in, survive a kill -9 of the client in the middle, come back
// after the next sign-in and end with the service's bytes on disk.
#include "client_harness.h"

#include "runtime/md5.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace client_e2e;

namespace {

constexpr int64_t demo_id = 10001;
constexpr int file_count = 5;
constexpr int64_t file_size = 1000000;

// The demo user's tree gets five files that take seconds to fetch at the
// membership's speed.
void seed_big_files(service_fixture& svc) {
    Json::Value seed;
    std::ifstream in(std::string(std::getenv("VELTRA_SOURCE_DIR")) +
                     "/tools/local_service/seed/default.json");
    std::stringstream text;
    text << in.rdbuf();
    Json::CharReaderBuilder b;
    std::string errors;
    std::istringstream stream(text.str());
    ASSERT_TRUE(Json::parseFromStream(b, stream, &seed, &errors)) << errors;
    for (Json::Value& user : seed["users"]) {
        if (user["passport"] != "demo") continue;
        for (int i = 1; i <= file_count; ++i) {
            Json::Value file;
            file["name"] = "big" + std::to_string(i) + ".bin";
            file["bytes"] = Json::Int64(file_size + i);
            user["tree"].append(file);
        }
        user["privilege"]["maxDownloadSpeed"] = 100;
        user["privilege"]["maxDownloadTaskCount"] = 20;
        user["privilege"]["maxUploadTaskCount"] = 20;
    }
    const Json::Value answer = svc.control("/__control/seed", seed);
    ASSERT_TRUE(answer["ok"].asBool()) << answer.toStyledString();
}

// id by name of the demo user's files.
std::map<std::string, Json::Value> demo_files(service_fixture& svc) {
    std::map<std::string, Json::Value> out;
    const Json::Value tree = svc.control_get("/__control/tree?passport=demo");
    for (const Json::Value& item : tree["items"]) out[item["name"].asString()] = item;
    return out;
}

// Writes download rows into the user's task table as an earlier run of the
// client would have left them.
void write_task_table(const std::string& folder, const std::vector<Json::Value>& files,
                      const std::string& download_folder) {
    std::filesystem::create_directories(folder);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder + "/local_storage").c_str(), &db), SQLITE_OK);
    const char* schema =
        "CREATE TABLE tasks ( res_id VARCHAR( 64 ) DEFAULT (null),res_name VARCHAR( 512 ) DEFAULT "
        "(null),res_type "
        "VARCHAR( 32 ) DEFAULT (null),res_size INTEGER DEFAULT (0),res_completed_length INTEGER DEFAULT "
        "(0),res_ext "
        "VARCHAR( 32 ) DEFAULT (null),res_local_path VARCHAR( 512 ) DEFAULT (null),res_remote_path VARCHAR( "
        "512 ) "
        "DEFAULT (null),task_status VARCHAR( 32 ) DEFAULT (null),task_type VARCHAR( 32 ) DEFAULT "
        "(null),update_time "
        "INTEGER DEFAULT (0),finish_time INTEGER DEFAULT (0),error_type VARCHAR( 64 ) DEFAULT "
        "(null),error_message "
        "VARCHAR( 512 ) DEFAULT (null));";
    ASSERT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(
                  db,
                  "INSERT INTO tasks VALUES(?, ?, 'file', ?, 0, 'bin', ?, '', 'waiting', 'download', "
                  "?, 0, '', '');",
                  -1, &insert, nullptr),
              SQLITE_OK);
    int64_t when = static_cast<int64_t>(std::time(nullptr)) - 100;
    for (const Json::Value& f : files) {
        sqlite3_bind_text(insert, 1, f["resourceId"].asCString(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, f["name"].asCString(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, f["size"].asInt64());
        sqlite3_bind_text(insert, 4, download_folder.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 5, ++when);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

int sign_in_again(automation& ui) {
    const int login = ui.find_window("CloudClientLoginWnd");
    if (login == 0) return 0;
    // The account name is kept from the last sign-in.
    if (ui.text(login, "editUsername") != "demo" && !ui.type(login, "editUsername", "demo")) return 0;
    if (!ui.type(login, "editPassword", "demo1234")) return 0;
    if (!ui.click(login, "btnLogin")) return 0;
    return ui.find_window("CloudClientMainFrame");
}

std::string attribute(automation& ui, int window, const std::string& path, const std::string& key) {
    return ui.control(window, path)["attributes"][key].asString();
}

class transfer_lists_e2e : public service_suite {};

TEST_F(transfer_lists_e2e, downloads_survive_a_killed_client_and_finish_with_the_services_bytes) {
    seed_big_files(*svc);
    const auto files = demo_files(*svc);
    std::vector<Json::Value> big;
    for (int i = 1; i <= file_count; ++i) {
        auto it = files.find("big" + std::to_string(i) + ".bin");
        ASSERT_NE(it, files.end());
        big.push_back(it->second);
    }
    client_home home;
    const std::string downloads = home.root.path + "/downloads";
    std::filesystem::create_directories(downloads);
    write_task_table(home.data() + "/Orlo/" + std::to_string(demo_id), big, downloads);

    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in_again(ui);
        ASSERT_NE(main, 0);
        // Every row is listed, newest first, and the counts follow.
        EXPECT_TRUE(eventually([&] { return ui.row_names(main, "downloadingList").size() == file_count; }));
        const std::vector<std::string> listed = ui.row_names(main, "downloadingList");
        ASSERT_EQ(listed.size(), static_cast<std::size_t>(file_count));
        EXPECT_EQ(listed.front(), big.back()["resourceId"].asString());
        EXPECT_TRUE(ui.wait(main, "optionDownload", "text", "下 载(5)"));
        EXPECT_TRUE(ui.wait(main, "red_dot", "text", "5"));
        EXPECT_TRUE(ui.wait(main, "red_dot", "visible", true));
        // Kill the client while every transfer is under way.
        EXPECT_TRUE(eventually([&] {
            for (const Json::Value& f : big) {
                const std::string row = "downloadingList/" + f["resourceId"].asString();
                if (attribute(ui, main, row, "task_status") != "active") return false;
                if (std::stoll("0" + attribute(ui, main, row, "res_completed_length")) == 0) return false;
            }
            return true;
        }));
        ::kill(client.id(), SIGKILL);
        client.wait_exit();
    }

    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in_again(ui);
    ASSERT_NE(main, 0);
    EXPECT_TRUE(eventually([&] { return ui.row_names(main, "downloadingList").size() == file_count; }))
        << "every row is back after the restart";
    EXPECT_TRUE(eventually([&] { return ui.row_names(main, "downloadFinishList").size() == file_count; }));
    EXPECT_TRUE(ui.row_names(main, "downloadingList").empty());
    EXPECT_TRUE(ui.wait(main, "optionDownload", "text", "下 载"));
    EXPECT_TRUE(ui.wait(main, "red_dot", "visible", false));
    for (const Json::Value& f : big) {
        const std::string id = f["resourceId"].asString();
        const std::string stored = svc->service.control("GET", "/__control/content?passport=demo&id=" + id);
        const std::string local = read_file(downloads + "/" + f["name"].asString());
        EXPECT_EQ(local.size(), static_cast<std::size_t>(f["size"].asInt64())) << f["name"];
        EXPECT_TRUE(local == stored) << f["name"];
        char size[32];
        std::snprintf(size, sizeof size, "%.2f KB", static_cast<double>(f["size"].asInt64()) / 1024.0);
        EXPECT_EQ(ui.text(main, "downloadFinishList/" + id + "/fileCompletedSize"), size);
    }
}

// A start pressed last is kept as pressed: a row's 开始 right after its
// pause, then at once a kill -9, and 全部开始 right after 全部暂停, then at
// once a log-out, bring the rows back running at the next sign-in.
TEST_F(transfer_lists_e2e, a_start_pressed_right_before_a_kill_or_a_log_out_comes_back_running) {
    seed_big_files(*svc);
    const auto files = demo_files(*svc);
    std::vector<Json::Value> big;
    for (int i = 1; i <= 2; ++i) {
        auto it = files.find("big" + std::to_string(i) + ".bin");
        ASSERT_NE(it, files.end());
        big.push_back(it->second);
    }
    const std::string paused_text = "<f 1><c #6B6B6B>已暂停...</c></f>";
    const auto comes_back_running = [&](automation& ui, int main) {
        for (const Json::Value& f : big) {
            const std::string row = "downloadingList/" + f["resourceId"].asString();
            EXPECT_TRUE(ui.wait(main, row, "attribute:task_status", "active"))
                << f["name"] << ": " << ui.text(main, row + "/fileSchedule");
        }
    };
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "a row's 开始, then kill -9" : "全部开始, then a log-out");
        client_home home;
        const std::string downloads = home.root.path + "/downloads";
        std::filesystem::create_directories(downloads);
        write_task_table(home.data() + "/Orlo/" + std::to_string(demo_id), big, downloads);
        auto client = std::make_unique<client_process>(home, svc->settings_file);
        automation* ui = &client->ui();
        int main = sign_in_again(*ui);
        ASSERT_NE(main, 0);
        for (const Json::Value& f : big) {
            ASSERT_TRUE(ui->wait(main, "downloadingList/" + f["resourceId"].asString(),
                                 "attribute:task_status", "active"));
        }
        ASSERT_TRUE(ui->click(main, "optionTransList"));
        if (kill) {
            const std::string row = "downloadingList/" + big[0]["resourceId"].asString();
            ASSERT_TRUE(ui->click(main, row + "/btnControlDownloadTask"));
            ASSERT_TRUE(ui->wait(main, row + "/fileSchedule", "text", paused_text));
            ASSERT_TRUE(ui->click(main, row + "/btnControlDownloadTask"));
            ASSERT_TRUE(ui->wait(main, row + "/fileSchedule", "text", "<f 1><c #6B6B6B>等待下载...</c></f>"));
            ::kill(client->id(), SIGKILL);
            client->wait_exit();
            client = std::make_unique<client_process>(home, svc->settings_file);
            ui = &client->ui();
        } else {
            ASSERT_TRUE(ui->wait(main, "btnStartAllDownloadingTask", "text", "全部暂停"));
            ASSERT_TRUE(ui->click(main, "btnStartAllDownloadingTask"));
            for (const Json::Value& f : big) {
                ASSERT_TRUE(ui->wait(main, "downloadingList/" + f["resourceId"].asString() + "/fileSchedule",
                                     "text", paused_text));
            }
            ASSERT_TRUE(ui->click(main, "btnStartAllDownloadingTask"));
            ASSERT_TRUE(ui->close(main, 1));
            ASSERT_TRUE(ui->window_gone(main));
        }
        main = sign_in_again(*ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(ui->click(main, "optionTransList"));
        comes_back_running(*ui, main);
        ui->close(main, 2);
        EXPECT_EQ(client->wait_exit(), 0);
    }
}

// Uploads chosen in the client run while it is killed; after the next
// sign-in every row is back and the service ends up with the local bytes.
TEST_F(transfer_lists_e2e, uploads_survive_a_killed_client_and_arrive_whole) {
    seed_big_files(*svc);
    // Slow blocks keep the uploads running long enough to kill the client.
    Json::Value user;
    user["passport"] = "demo";
    user["privilege"]["maxUploadSpeed"] = 64;
    svc->control("/__control/user", user);
    Json::Value slow;
    slow["path"] = "/upload/block";
    slow["delay_ms"] = 300;
    slow["times"] = -1;
    ASSERT_TRUE(svc->control("/__control/faults", slow)["ok"].asBool());

    client_home home;
    temp_dir local;
    std::vector<std::string> paths;
    for (int i = 1; i <= file_count; ++i) {
        paths.push_back(local.path + "/up" + std::to_string(i) + ".bin");
        std::string bytes(600000 + i, '\0');
        for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>((at * 31 + i) % 251);
        std::ofstream(paths.back(), std::ios::binary) << bytes;
    }
    auto progress = [](automation& ui, int main, const std::string& id) {
        return std::stoll("0" + attribute(ui, main, "uploadingList/" + id, "res_completed_length"));
    };
    std::vector<std::string> listed;
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in_again(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(ui.click_async(main, "btnUploadFile"));
        ASSERT_TRUE(ui.answer_chooser(paths, "上传"));
        ASSERT_TRUE(eventually([&] { return ui.row_names(main, "uploadingList").size() == file_count; }));
        listed = ui.row_names(main, "uploadingList");
        EXPECT_TRUE(ui.wait(main, "optionUpload", "text", "上 传(5)"));
        // Killed once blocks have gone out, before anything finished.
        EXPECT_TRUE(eventually([&] {
            for (const std::string& id : listed)
                if (progress(ui, main, id) > 0) return true;
            return false;
        }));
        EXPECT_TRUE(ui.row_names(main, "uploadFinishList").empty()) << "the uploads ran too fast to be cut";
        ::kill(client.id(), SIGKILL);
        client.wait_exit();
    }

    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in_again(ui);
    ASSERT_NE(main, 0);
    EXPECT_TRUE(eventually([&] {
        std::vector<std::string> back = ui.row_names(main, "uploadingList");
        for (const std::string& id : ui.row_names(main, "uploadFinishList")) back.push_back(id);
        std::sort(back.begin(), back.end());
        std::vector<std::string> before = listed;
        std::sort(before.begin(), before.end());
        return back == before;
    })) << "every row is back after the restart";
    svc->service.control("DELETE", "/__control/faults", "");
    EXPECT_TRUE(eventually([&] { return ui.row_names(main, "uploadFinishList").size() == file_count; }));
    EXPECT_TRUE(ui.row_names(main, "uploadingList").empty());
    const auto files = demo_files(*svc);
    for (const std::string& path : paths) {
        const std::string name = path.substr(path.rfind('/') + 1);
        auto it = files.find(name);
        ASSERT_NE(it, files.end()) << name;
        const std::string stored = svc->service.control(
            "GET", "/__control/content?passport=demo&id=" + it->second["resourceId"].asString());
        EXPECT_TRUE(stored == read_file(path)) << name;
    }
}

// The service stores an upload at its completion but the answer is lost,
// and the ticket's state cannot be asked either. Once the task gives up, the
// row says at once that the outcome is unknown, and no retry timer starts it
// again. Started by hand while the state still cannot be asked, it sends no
// block and no completion; once it can be asked, the row finishes with the
// one copy the service holds.
TEST_F(transfer_lists_e2e, an_upload_of_unknown_outcome_waits_for_the_user_and_sends_nothing_unchecked) {
    const std::string complete = "/cfi/fs/upload/v2/complete", query = "/cfi/fs/upload/v2/initialize/upt",
                      block = "/upload/block";
    const std::string unknown = "<f 1><c #FF0000>上传结果未知，开始时先核对</c></f>";
    // With a second of 1 ms the pauses are 1, 2, 4, 8, 16, 30, 30 and 30 ms:
    // the ninth question is the last.
    constexpr std::size_t questions = 9;
    auto count = [](const std::string& path) {
        return svc->control_get("/__control/requests?path=" + path)["requests"].size();
    };
    Json::Value lost;
    lost["path"] = complete;
    lost["drop"] = true;
    lost["after"] = true;
    lost["times"] = -1;
    ASSERT_TRUE(svc->control("/__control/faults", lost)["ok"].asBool());
    Json::Value busy;
    busy["path"] = query;
    busy["status"] = 503;
    busy["times"] = -1;
    ASSERT_TRUE(svc->control("/__control/faults", busy)["ok"].asBool());

    client_home home;
    temp_dir local;
    const std::string path = local.path + "/unsure.bin";
    std::string bytes(5000, '\0');
    for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>((at * 13 + 5) % 251);
    std::ofstream(path, std::ios::binary) << bytes;
    const std::size_t completions = count(complete), asked = count(query), blocks = count(block);

    client_process client(home, svc->settings_file,
                          {{"VELTRA_UNSURE_SECOND_MS", "1"}, {"VELTRA_RETRY_STEP_MS", "50"}});
    auto& ui = client.ui();
    const int main = sign_in_again(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.click_async(main, "btnUploadFile"));
    ASSERT_TRUE(ui.answer_chooser({path}, "上传"));
    ASSERT_TRUE(eventually([&] { return ui.row_names(main, "uploadingList").size() == 1; }));
    const std::string row = "uploadingList/" + ui.row_names(main, "uploadingList").front();

    EXPECT_TRUE(ui.wait(main, row + "/fileSchedule", "text", unknown))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_EQ(attribute(ui, main, row, "task_status"), "error");
    EXPECT_EQ(attribute(ui, main, row, "retry_times"), "0");
    EXPECT_EQ(count(complete), completions + 1);
    EXPECT_EQ(count(query), asked + questions);
    // The first retry timer would have fired by now, and the second.
    ASSERT_TRUE(ui.ticks(100, 2));
    EXPECT_EQ(attribute(ui, main, row, "task_status"), "error");
    EXPECT_EQ(count(query), asked + questions) << "started again without the user";
    EXPECT_EQ(ui.text(main, row + "/fileSchedule"), unknown);
    const std::size_t sent_blocks = count(block);
    EXPECT_GT(sent_blocks, blocks);

    // By hand, while the question still gets no answer.
    ASSERT_TRUE(ui.click(main, row + "/btnControlUploadTask"));
    EXPECT_TRUE(eventually([&] { return count(query) == asked + 2 * questions; }));
    EXPECT_TRUE(ui.wait(main, row, "attribute:task_status", "error"));
    EXPECT_EQ(ui.text(main, row + "/fileSchedule"), unknown);
    EXPECT_EQ(count(block), sent_blocks);
    EXPECT_EQ(count(complete), completions + 1);

    // By hand once it is answered: the service holds the file, once.
    svc->service.control("DELETE", "/__control/faults", "");
    ASSERT_TRUE(ui.click(main, row + "/btnControlUploadTask"));
    EXPECT_TRUE(eventually([&] { return ui.row_names(main, "uploadFinishList").size() == 1; }));
    EXPECT_TRUE(ui.row_names(main, "uploadingList").empty());
    EXPECT_EQ(count(block), sent_blocks);
    EXPECT_EQ(count(complete), completions + 1);
    const auto files = demo_files(*svc);
    ASSERT_NE(files.find("unsure.bin"), files.end());
    EXPECT_EQ(files.find("unsure(1).bin"), files.end());
    EXPECT_EQ(svc->service.control("GET", "/__control/content?passport=demo&id=" +
                                              files.at("unsure.bin")["resourceId"].asString()),
              bytes);
}

// An upload paused in the middle and started again while the client runs
// goes on from the bytes the service holds, under the same ticket, as it does
// after a restart: no block before the paused point goes out again.
TEST_F(transfer_lists_e2e, a_paused_upload_started_again_goes_on_from_the_bytes_the_service_holds) {
    // Blocks of 64 KiB, each about a second at the membership's speed.
    Json::Value user;
    user["passport"] = "demo";
    user["privilege"]["maxUploadSpeed"] = 64;
    svc->control("/__control/user", user);
    const std::string block = "/upload/block";
    // Blocks of the suite's earlier uploads are in the log too.
    const std::string earlier = svc->control_get("/__control/requests?path=" + block)["last"].asString();
    auto received = [] {
        const Json::Value uploads = svc->control_get("/__control/uploads");
        for (const Json::Value& u : uploads["uploads"])
            if (u["name"].asString() == "resumed.bin") return u["received"].asInt64();
        return int64_t{-1};
    };

    client_home home;
    temp_dir local;
    const std::string path = local.path + "/resumed.bin";
    std::string bytes(4 * 65536 + 5000, '\0');
    for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>((at * 7 + 3) % 251);
    std::ofstream(path, std::ios::binary) << bytes;

    // The sign-in's last steps wait long for the service, so the upload is
    // added before the user's work has fully started.
    Json::Value late;
    late["path"] = "/user/hideInfo";
    late["delay_ms"] = 4000;
    ASSERT_TRUE(svc->control("/__control/faults", late)["ok"].asBool());

    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in_again(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(ui.click_async(main, "btnUploadFile"));
    ASSERT_TRUE(ui.answer_chooser({path}, "上传"));
    ASSERT_TRUE(eventually([&] { return ui.row_names(main, "uploadingList").size() == 1; }));
    const std::string row = "uploadingList/" + ui.row_names(main, "uploadingList").front();

    // Once a block has arrived, the next one waits at the service, so that
    // nothing moves while the row catches up and is paused; it is then lost.
    ASSERT_TRUE(eventually([&] { return received() > 0; }));
    Json::Value hold;
    hold["path"] = block;
    hold["hold"] = true;
    hold["drop"] = true;
    ASSERT_TRUE(svc->control("/__control/faults", hold)["ok"].asBool());
    ASSERT_TRUE(eventually([] { return svc->control_get("/__control/faults")["held"].asInt() == 1; }));
    const int64_t paused_at = received();
    ASSERT_GT(paused_at, 0);
    ASSERT_LT(paused_at, static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(ui.wait(main, row, "attribute:res_completed_length", std::to_string(paused_at)));
    ASSERT_TRUE(ui.click(main, row + "/btnControlUploadTask"));
    EXPECT_TRUE(ui.wait(main, row, "attribute:task_status", "pause"));
    svc->control("/__control/faults/release", Json::Value(Json::objectValue));
    const Json::Value before = svc->control_get("/__control/requests?path=" + block + "&since=" + earlier);
    ASSERT_FALSE(before["requests"].empty());
    const std::string ticket = before["requests"][0]["headers"]["token"].asString();

    ASSERT_TRUE(ui.click(main, row + "/btnControlUploadTask"));
    EXPECT_TRUE(eventually([&] { return ui.row_names(main, "uploadFinishList").size() == 1; }));
    const Json::Value after =
        svc->control_get("/__control/requests?path=" + block + "&since=" + before["last"].asString());
    ASSERT_FALSE(after["requests"].empty());
    EXPECT_EQ(after["requests"][0]["headers"]["offset"].asString(), std::to_string(paused_at));
    for (const Json::Value& r : after["requests"]) {
        EXPECT_GE(std::stoll(r["headers"]["offset"].asString()), paused_at) << "sent again before the pause";
        EXPECT_EQ(r["headers"]["token"].asString(), ticket);
    }
    const auto files = demo_files(*svc);
    ASSERT_NE(files.find("resumed.bin"), files.end());
    EXPECT_EQ(svc->service.control("GET", "/__control/content?passport=demo&id=" +
                                              files.at("resumed.bin")["resourceId"].asString()),
              bytes);
}

// The client ends, killed or asked to end as a desktop logout asks, while a
// failed download and a failed upload wait for their automatic retry. No
// timer of the next run makes that retry: after the next sign-in both rows say
// that they failed and wait, and the user's start runs them to the end.
TEST_F(transfer_lists_e2e,
       transfers_waiting_for_a_retry_when_the_client_ends_come_back_failed_and_start_by_hand) {
    const auto files = demo_files(*svc);
    auto it = files.find("archive.zip");
    ASSERT_NE(it, files.end());
    const Json::Value& remote = it->second;
    const std::string initialize = "/cfi/fs/upload/v2/initialize";
    auto fail_transfers = [&] {
        Json::Value gone;
        gone["path"] = "/dl/";
        gone["prefix"] = true;
        gone["status"] = 404;
        gone["times"] = -1;
        ASSERT_TRUE(svc->control("/__control/faults", gone)["ok"].asBool());
        Json::Value refused;
        refused["path"] = initialize;
        refused["code"] = "50000";
        refused["message"] = "busy";
        refused["times"] = -1;
        ASSERT_TRUE(svc->control("/__control/faults", refused)["ok"].asBool());
    };
    fail_transfers();
    client_home home;
    const std::string downloads = home.root.path + "/downloads";
    std::filesystem::create_directories(downloads);
    write_task_table(home.data() + "/Orlo/" + std::to_string(demo_id), {remote}, downloads);
    temp_dir local;
    const std::string path = local.path + "/retried.bin";
    std::string bytes(30000, '\0');
    for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>((at * 7 + 3) % 251);
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string download_row = "downloadingList/" + remote["resourceId"].asString();
    const std::string retry_download = "<f 1><c #FF0000>下载失败，正在第1次重试</c></f>";
    const std::string retry_upload = "<f 1><c #FF0000>上传失败，正在第1次重试</c></f>";
    // Far longer than the test: the retry is still to come when the client ends.
    const std::map<std::string, std::string> waits = {{"VELTRA_RETRY_STEP_MS", "600000"}};
    auto show = [](automation& ui, int main, const char* page) {
        return ui.click(main, "optionTransList") && ui.click(main, page);
    };
    std::string upload_row;

    {
        client_process client(home, svc->settings_file, waits);
        auto& ui = client.ui();
        const int main = sign_in_again(ui);
        ASSERT_NE(main, 0);
        ASSERT_TRUE(ui.click_async(main, "btnUploadFile"));
        ASSERT_TRUE(ui.answer_chooser({path}, "上传"));
        ASSERT_TRUE(eventually([&] { return ui.row_names(main, "uploadingList").size() == 1; }));
        upload_row = "uploadingList/" + ui.row_names(main, "uploadingList").front();
        EXPECT_TRUE(ui.wait(main, download_row + "/fileSchedule", "text", retry_download))
            << ui.text(main, download_row + "/fileSchedule");
        EXPECT_TRUE(ui.wait(main, upload_row + "/fileSchedule", "text", retry_upload))
            << ui.text(main, upload_row + "/fileSchedule");
        ::kill(client.id(), SIGKILL);
        client.wait_exit();
    }

    // What the user sees after each way of ending: failed rows that wait.
    auto expect_failed_rows = [&](automation& ui, int main) {
        ASSERT_TRUE(eventually([&] {
            return ui.row_names(main, "downloadingList").size() == 1 &&
                   ui.row_names(main, "uploadingList").size() == 1;
        }));
        EXPECT_TRUE(ui.wait(main, download_row + "/fileSchedule", "text", "<f 1><c #FF0000>下载失败</c></f>"))
            << ui.text(main, download_row + "/fileSchedule");
        EXPECT_TRUE(ui.wait(main, upload_row + "/fileSchedule", "text", "<f 1><c #FF0000>上传失败</c></f>"))
            << ui.text(main, upload_row + "/fileSchedule");
        for (const std::string& row : {download_row, upload_row}) {
            EXPECT_EQ(attribute(ui, main, row, "task_status"), "error") << row;
            EXPECT_EQ(attribute(ui, main, row, "retry_times"), "0") << row;
        }
        EXPECT_EQ(ui.control(main, download_row + "/btnControlDownloadTask")["tooltip"].asString(), "重试");
        EXPECT_EQ(ui.control(main, upload_row + "/btnControlUploadTask")["tooltip"].asString(), "重试");
    };
    auto start_both = [&](automation& ui, int main) {
        ASSERT_TRUE(show(ui, main, "optionDownload"));
        ASSERT_TRUE(ui.click(main, download_row + "/btnControlDownloadTask"));
        ASSERT_TRUE(show(ui, main, "optionUpload"));
        ASSERT_TRUE(ui.click(main, upload_row + "/btnControlUploadTask"));
    };

    {
        client_process client(home, svc->settings_file, waits);
        auto& ui = client.ui();
        const int main = sign_in_again(ui);
        ASSERT_NE(main, 0);
        expect_failed_rows(ui, main);
        // Started by hand while the service still refuses: each fails again
        // and waits for its first retry once more, as the client ends.
        start_both(ui, main);
        EXPECT_TRUE(ui.wait(main, download_row + "/fileSchedule", "text", retry_download))
            << ui.text(main, download_row + "/fileSchedule");
        EXPECT_TRUE(ui.wait(main, upload_row + "/fileSchedule", "text", retry_upload))
            << ui.text(main, upload_row + "/fileSchedule");
        ::kill(client.id(), SIGTERM);
        client.wait_exit();
    }

    client_process client(home, svc->settings_file, waits);
    auto& ui = client.ui();
    const int main = sign_in_again(ui);
    ASSERT_NE(main, 0);
    expect_failed_rows(ui, main);
    svc->service.control("DELETE", "/__control/faults", "");
    start_both(ui, main);
    EXPECT_TRUE(eventually([&] {
        return ui.row_names(main, "downloadFinishList").size() == 1 &&
               ui.row_names(main, "uploadFinishList").size() == 1;
    }));
    EXPECT_TRUE(ui.row_names(main, "downloadingList").empty());
    EXPECT_TRUE(ui.row_names(main, "uploadingList").empty());
    EXPECT_TRUE(read_file(downloads + "/archive.zip") ==
                svc->service.control(
                    "GET", "/__control/content?passport=demo&id=" + remote["resourceId"].asString()));
    const auto after = demo_files(*svc);
    ASSERT_NE(after.find("retried.bin"), after.end());
    EXPECT_TRUE(svc->service.control("GET", "/__control/content?passport=demo&id=" +
                                                after.at("retried.bin")["resourceId"].asString()) == bytes);
}

// Bytes of the upload tests' files, different at each position.
std::string upload_bytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < bytes.size(); ++at)
        bytes[at] = static_cast<char>((at * 31 + at / 251 + seed) % 253);
    return bytes;
}

// Sixteen bytes of the user's written over the file's own at offset, as an
// editor saving in place.
void write_at(const std::string& path, std::streamoff offset, const std::string& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file << bytes;
}

// What the service holds of an upload under way by that name; -1 when none.
int64_t received_of(service_fixture& svc, const std::string& name) {
    const Json::Value uploads = svc.control_get("/__control/uploads");
    int64_t most = -1;
    for (const Json::Value& u : uploads["uploads"])
        if (u["name"].asString() == name && !u["done"].asBool())
            most = std::max(most, u["received"].asInt64());
    return most;
}

void set_upload_speed(service_fixture& svc, int kib_per_second) {
    Json::Value user;
    user["passport"] = "demo";
    user["privilege"]["maxUploadSpeed"] = kib_per_second;
    svc.control("/__control/user", user);
}

// The row of the one upload the chooser added.
std::string upload_by_chooser(automation& ui, int main, const std::string& path) {
    if (!ui.click_async(main, "btnUploadFile") || !ui.answer_chooser({path}, "上传")) return {};
    if (!eventually([&] { return ui.row_names(main, "uploadingList").size() == 1; })) return {};
    return "uploadingList/" + ui.row_names(main, "uploadingList").front();
}

// Uploads the file by the chooser and pauses it once the service holds part
// of it: the row, empty when a step failed.
std::string upload_paused_under_way(service_fixture& svc, automation& ui, int main, const std::string& path) {
    const std::string row = upload_by_chooser(ui, main, path);
    const std::string name = path.substr(path.rfind('/') + 1);
    if (row.empty() || !eventually([&] { return received_of(svc, name) > 0; }) ||
        !ui.click(main, row + "/btnControlUploadTask") ||
        !ui.wait(main, row, "attribute:task_status", "pause"))
        return {};
    return row;
}

// A file edited in place while its upload runs, once the service holds part
// of it: the edit lands on bytes already sent, and on bytes still to come or
// not. The row finishes with the file as it is after the edit, and the
// completion carries that file's hash. A file within the in-memory limit sends
// its hash with every block (the service refuses the last block when the
// bytes it got are no file's); a larger one is hashed beside its blocks.
TEST_F(transfer_lists_e2e, an_upload_edited_in_place_as_it_runs_arrives_as_the_file_now_is) {
    struct edit_case {
        const char* name;
        std::size_t size;
        int speed;  // KiB/s: blocks of about a second at the limit, several per file
        bool tail;  // the edit reaches bytes still to be sent
    };
    for (const edit_case& c :
         {edit_case{"small.bin", 3 * 1048576, 512, true}, edit_case{"head.bin", 3 * 1048576, 512, false},
          edit_case{"large.bin", 24 * 1048576, 10240, true}}) {
        SCOPED_TRACE(c.name);
        set_upload_speed(*svc, c.speed);
        const std::string block = "/upload/block", complete = "/cfi/fs/upload/v2/complete";
        const std::string since = svc->control_get("/__control/requests")["last"].asString();
        client_home home;
        temp_dir local;
        const std::string path = local.path + "/" + c.name;
        std::ofstream(path, std::ios::binary) << upload_bytes(c.size, static_cast<int>(c.size % 97));

        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in_again(ui);
        ASSERT_NE(main, 0);
        const std::string row = upload_by_chooser(ui, main, path);
        ASSERT_FALSE(row.empty());
        // Once a block has arrived, the next waits at the service while the
        // user edits; the blocks after it read the edited file.
        ASSERT_TRUE(eventually([&] { return received_of(*svc, c.name) > 0; }));
        Json::Value hold;
        hold["path"] = block;
        hold["hold"] = true;
        ASSERT_TRUE(svc->control("/__control/faults", hold)["ok"].asBool());
        ASSERT_TRUE(eventually([] { return svc->control_get("/__control/faults")["held"].asInt() == 1; }));
        ASSERT_LT(received_of(*svc, c.name), static_cast<int64_t>(c.size) / 2);
        write_at(path, 0, "the user's head!");
        if (c.tail) write_at(path, static_cast<std::streamoff>(c.size) - 4096, "the user's tail!");
        svc->control("/__control/faults/release", Json::Value(Json::objectValue));

        EXPECT_TRUE(eventually([&] { return ui.row_names(main, "uploadFinishList").size() == 1; }))
            << ui.text(main, row + "/fileSchedule");
        const std::string now = read_file(path);
        const auto files = demo_files(*svc);
        ASSERT_NE(files.find(c.name), files.end());
        EXPECT_TRUE(svc->service.control("GET", "/__control/content?passport=demo&id=" +
                                                    files.at(c.name)["resourceId"].asString()) == now)
            << "the cloud file is not the file as it is now";
        const Json::Value completions =
            svc->control_get("/__control/requests?path=" + complete + "&since=" + since)["requests"];
        ASSERT_FALSE(completions.empty());
        const std::string last = completions[completions.size() - 1]["body"].asString();
        EXPECT_NE(last.find("hash=" + md5_string(now)), std::string::npos) << last;
        ui.close(main, 2);
        EXPECT_EQ(client.wait_exit(), 0);
        svc->service.control("DELETE", "/__control/faults", "");
    }
}

// A paused upload's file edited in place with its times put back: started
// again, the upload goes on under its saved ticket and hash, the service
// refuses the bytes as no file's, and the upload starts over once with the
// file as it now is instead of sending it again without end.
TEST_F(transfer_lists_e2e, a_paused_upload_edited_with_its_times_put_back_arrives_as_the_file_now_is) {
    set_upload_speed(*svc, 512);
    client_home home;
    temp_dir local;
    const std::string path = local.path + "/retimed.bin";
    std::ofstream(path, std::ios::binary) << upload_bytes(3 * 1048576, 9);

    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in_again(ui);
    ASSERT_NE(main, 0);
    const std::string row = upload_paused_under_way(*svc, ui, main, path);
    ASSERT_FALSE(row.empty());
    ASSERT_LT(received_of(*svc, "retimed.bin"), 3 * 1048576);

    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    write_at(path, 3 * 1048576 - 4096, "the user's tail!");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_TRUE(ui.click(main, row + "/btnControlUploadTask"));

    EXPECT_TRUE(eventually([&] { return ui.row_names(main, "uploadFinishList").size() == 1; }))
        << ui.text(main, row + "/fileSchedule");
    const auto files = demo_files(*svc);
    ASSERT_NE(files.find("retimed.bin"), files.end());
    EXPECT_TRUE(svc->service.control("GET", "/__control/content?passport=demo&id=" +
                                                files.at("retimed.bin")["resourceId"].asString()) ==
                read_file(path))
        << "the cloud file is not the file as it is now";
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// A block the service takes and never answers: after the stall limit the
// block fails and is sent again, as a failed one is; with every block held,
// the upload fails and its row waits for its retry with the retry's text. Once
// the service answers again, a start sends the file whole.
TEST_F(transfer_lists_e2e, an_upload_block_never_answered_fails_and_is_retried) {
    const std::string block = "/upload/block";
    const std::string retry_upload = "<f 1><c #FF0000>上传失败，正在第1次重试</c></f>";
    auto held = [] { return svc->control_get("/__control/faults")["held"].asInt(); };
    client_home home;
    temp_dir local;
    const std::string path = local.path + "/stalled.bin";
    const std::string bytes = upload_bytes(40000, 3);
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string since = svc->control_get("/__control/requests")["last"].asString();
    Json::Value hold;
    hold["path"] = block;
    hold["hold"] = true;
    hold["times"] = -1;
    ASSERT_TRUE(svc->control("/__control/faults", hold)["ok"].asBool());

    client_process client(home, svc->settings_file,
                          {{"VELTRA_UPLOAD_STALL_MS", "1000"}, {"VELTRA_RETRY_STEP_MS", "600000"}});
    auto& ui = client.ui();
    const int main = sign_in_again(ui);
    ASSERT_NE(main, 0);
    const std::string row = upload_by_chooser(ui, main, path);
    ASSERT_FALSE(row.empty());
    // Four blocks, none answered, each sent again after the one before stalled.
    EXPECT_TRUE(ui.wait(main, row + "/fileSchedule", "text", retry_upload))
        << ui.text(main, row + "/fileSchedule");
    EXPECT_EQ(svc->control_get("/__control/requests?path=" + block + "&since=" + since)["requests"].size(),
              4u);
    EXPECT_EQ(held(), 4);

    svc->service.control("DELETE", "/__control/faults", "");
    ASSERT_TRUE(eventually([&] { return held() == 0; }));
    ASSERT_TRUE(ui.click(main, row + "/btnControlUploadTask"));
    EXPECT_TRUE(eventually([&] { return ui.row_names(main, "uploadFinishList").size() == 1; }));
    const auto files = demo_files(*svc);
    ASSERT_NE(files.find("stalled.bin"), files.end());
    EXPECT_TRUE(svc->service.control("GET", "/__control/content?passport=demo&id=" +
                                                files.at("stalled.bin")["resourceId"].asString()) == bytes);
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

// A paused upload's file replaced by a named pipe: started again, the upload
// fails at once instead of waiting for a writer, its row waits for its retry,
// and the client still exits when asked.
TEST_F(transfer_lists_e2e, an_upload_whose_file_became_a_pipe_fails_and_the_client_still_exits) {
    set_upload_speed(*svc, 64);
    client_home home;
    temp_dir local;
    const std::string path = local.path + "/piped.bin";
    std::ofstream(path, std::ios::binary) << upload_bytes(3 * 1048576, 5);

    // The retries come at once: each fails as the first did.
    client_process client(home, svc->settings_file, {{"VELTRA_RETRY_STEP_MS", "200"}});
    auto& ui = client.ui();
    const int main = sign_in_again(ui);
    ASSERT_NE(main, 0);
    const std::string row = upload_paused_under_way(*svc, ui, main, path);
    ASSERT_FALSE(row.empty());

    const std::string pipe = local.path + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(std::rename(pipe.c_str(), path.c_str()), 0);
    ASSERT_TRUE(ui.click(main, row + "/btnControlUploadTask"));
    // Once the retries are used up the row says why.
    EXPECT_TRUE(ui.wait(main, row, "attribute:task_status", "error", 60000));
    EXPECT_EQ(ui.text(main, row + "/fileSchedule"), "<f 1><c #FF0000>本地文件读取失败</c></f>");
    ui.close(main, 2);
    EXPECT_EQ(client.wait_exit(), 0);
}

TEST_F(transfer_lists_e2e, a_failing_download_is_retried_five_times_and_then_shows_its_error) {
    seed_big_files(*svc);
    const auto files = demo_files(*svc);
    auto it = files.find("big1.bin");
    ASSERT_NE(it, files.end());
    // Every download address answers 404 from now on.
    Json::Value fault;
    fault["path"] = "/dl/";
    fault["prefix"] = true;
    fault["status"] = 404;
    fault["times"] = -1;
    ASSERT_TRUE(svc->control("/__control/faults", fault)["ok"].asBool());
    client_home home;
    const std::string downloads = home.root.path + "/downloads";
    std::filesystem::create_directories(downloads);
    write_task_table(home.data() + "/Orlo/" + std::to_string(demo_id), {it->second}, downloads);
    // The waits keep their steps of 1 to 5 units; the unit is shortened.
    client_process client(home, svc->settings_file, {{"VELTRA_RETRY_STEP_MS", "300"}});
    auto& ui = client.ui();
    const int main = sign_in_again(ui);
    ASSERT_NE(main, 0);
    const std::string row = "downloadingList/" + it->second["resourceId"].asString();
    // Each failure shows its retry number; the timer restarts the task.
    for (int retry = 1; retry <= 5; ++retry) {
        EXPECT_TRUE(ui.wait(main, row + "/fileSchedule", "text",
                            "<f 1><c #FF0000>下载失败，正在第" + std::to_string(retry) + "次重试</c></f>",
                            30000))
            << retry << ": " << ui.text(main, row + "/fileSchedule");
    }
    // After the fifth retry: the engine's code in the error text (404s end in
    // aria2's "resource not found" codes).
    EXPECT_TRUE(ui.wait(main, row, "attribute:task_status", "error"));
    const std::string error = ui.text(main, row + "/fileSchedule");
    EXPECT_TRUE(error == "<f 1><c #FF0000>下载失败（3）</c></f>" ||
                error == "<f 1><c #FF0000>下载失败（4）</c></f>")
        << error;
    EXPECT_EQ(attribute(ui, main, row, "task_status"), "error");
    EXPECT_EQ(attribute(ui, main, row, "retry_times"), "5");
    EXPECT_EQ(ui.control(main, row + "/btnControlDownloadTask")["tooltip"].asString(), "重试");
    // The failed task stays listed and counted.
    EXPECT_EQ(ui.text(main, "optionDownload"), "下 载(1)");
    EXPECT_EQ(ui.text(main, "red_dot"), "1");
    svc->service.control("DELETE", "/__control/faults", "");
}

}  // namespace
