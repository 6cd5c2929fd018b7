#include "transfer/delay_delete_files.h"
#include "messages/delay_delete_files.h"
#include "router_fakes.h"
#include "runtime/download_folder.h"
#include "transfer/engine_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class DelayDelete : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("delay_delete_test_" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string make(const std::string& name) {
        std::ofstream(folder / name) << "data";
        return (folder / name).string();
    }
    // A new file in place of the one at the name (never its inode again).
    void replace(const std::string& name) {
        make(name + ".new");
        fs::rename(folder / (name + ".new"), folder / name);
    }
    // Sends "delete_files" and tells whether the reply came.
    bool send(const Json::Value& files) {
        Json::Value request;
        request["msg"] = delay_delete_files_msg::delete_files;
        request["param"]["files"] = files;
        std::string reply;
        send_and_wait(request, reply, delay_delete_files_msg::routing_name);
        return json_get_string(json_parse(reply), "msg") == delay_delete_files_msg::delete_files_response;
    }
    fs::path folder;
};

TEST_F(DelayDelete, DeletesFilesWithControlFilesAndForgetsThemOnceGone) {
    delay_delete_files deleter(20ms);
    std::string a = make("a.bin");
    make("a.bin.aria2");
    std::string gone = (folder / "gone.bin").string();
    make("gone.bin.aria2");
    fs::create_directories(folder / "dir");
    std::string dir = (folder / "dir").string();

    Json::Value files(Json::arrayValue);
    files.append(a);
    files.append(a);
    files.append(gone);
    files.append(dir);
    files.append(Json::Value());
    ASSERT_TRUE(send(files));
    EXPECT_TRUE(test_support::eventually([&] { return deleter.pending() == std::vector<std::string>{dir}; }));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(a + ".aria2"));
    EXPECT_TRUE(fs::exists(gone + ".aria2")) << "a missing file's control file stays";
    EXPECT_TRUE(fs::is_directory(dir)) << "a folder is never deleted";
}

// Control data the download never left beside its file (the user's, another
// download's file) stays when the file goes.
TEST_F(DelayDelete, KeepsControlDataTheDownloadNeverLeft) {
    delay_delete_files deleter(20ms);
    const std::string own = make("own.bin"), other = make("other.bin");
    make("own.bin.aria2");
    make("other.bin.aria2");
    Json::Value request;
    request["msg"] = delay_delete_files_msg::delete_files;
    for (const std::string& file : {own, other}) {
        request["param"]["files"].append(file);
        request["param"]["foreign_control"].append(file == other);
    }
    std::string reply;
    send_and_wait(request, reply, delay_delete_files_msg::routing_name);
    EXPECT_TRUE(test_support::eventually([&] { return deleter.pending().empty(); }));
    EXPECT_FALSE(fs::exists(own) || fs::exists(own + ".aria2"));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(fs::exists(other + ".aria2")) << "control data the download never left was deleted";
}

// A file the engine may still write is deleted only once the engine has let
// go of it: deleted under the engine, its control data would be written anew
// beside nothing. The pass that deletes the file listed after it has seen it.
TEST_F(DelayDelete, WaitsUntilTheEngineLetsGoOfAFile) {
    delay_delete_files deleter(20ms);
    const std::string held = make("held.bin");
    make("held.bin.aria2");
    const std::string after = make("after.bin");
    make("after.bin.aria2");
    const int engine = 0;
    engine_files().hold(&engine, "download", held);
    Json::Value files(Json::arrayValue);
    files.append(held);
    files.append(after);
    ASSERT_TRUE(send(files));
    ASSERT_TRUE(test_support::eventually([&] { return !fs::exists(after); }));
    EXPECT_TRUE(fs::exists(held)) << "deleted while the engine may write it";
    EXPECT_TRUE(fs::exists(held + ".aria2"));
    EXPECT_EQ(deleter.pending(), std::vector<std::string>{held});

    engine_files().release(&engine, "download");
    EXPECT_TRUE(test_support::eventually([&] { return deleter.pending().empty(); }));
    EXPECT_FALSE(fs::exists(held));
    EXPECT_FALSE(fs::exists(held + ".aria2"));
}

// Whatever a caller hands over, a path that could name a file outside its
// folder is never deleted: the pass that deletes a plain path beside it
// leaves the others alone and lists nothing else.
TEST_F(DelayDelete, RefusesPathsThatCouldLeaveTheirFolder) {
    delay_delete_files deleter(20ms);
    fs::create_directories(folder / "downloads");
    const std::string victim = make("victim.bin");
    make("victim.bin.aria2");
    const std::string plain = make("downloads/partial.bin");
    make("downloads/partial.bin.aria2");
    const std::string from_downloads = (folder / "downloads").string();

    Json::Value files(Json::arrayValue);
    files.append(from_downloads + "/../victim.bin");
    files.append(folder.string() + "/./victim.bin");
    files.append(fs::relative(victim).string());
    files.append(plain);
    ASSERT_TRUE(send(files));
    ASSERT_TRUE(test_support::eventually([&] { return !fs::exists(plain); }));
    EXPECT_TRUE(test_support::eventually([&] { return deleter.pending().empty(); }));
    EXPECT_TRUE(fs::exists(victim)) << "a file outside the download folder was deleted";
    EXPECT_TRUE(fs::exists(victim + ".aria2"));
}

// Only a download's partial file is deleted, reached from the download folder
// the user chose (itself a link here, made beforehand) without following a
// link below it: a folder on the way swapped for a link, a file swapped for
// one, and a file without the engine's control data beside it are kept; the
// first two are forgotten, the last stays listed. The deleted file is listed
// last: the pass that deletes it has seen the others.
TEST_F(DelayDelete, DeletesOnlyPartialFilesReachedWithoutFollowingALink) {
    delay_delete_files deleter(20ms);
    fs::create_directories(folder / "real/DF");
    fs::create_directories(folder / "outside");
    fs::create_directory_symlink(folder / "real", folder / "chosen");
    const std::string chosen = (folder / "chosen").string();
    for (const char* name : {"outside/big.bin", "outside/big.bin.aria2", "outside/x.bin", "real/DF/own.bin",
                             "real/DF/own.bin.aria2", "real/l.bin.aria2", "real/complete.bin"})
        make(name);
    fs::create_directory_symlink(folder / "outside", folder / "real/DF/sub");
    fs::create_symlink(folder / "outside/x.bin", folder / "real/l.bin");

    Json::Value files(Json::arrayValue), folders(Json::arrayValue);
    for (const char* name : {"/DF/sub/big.bin", "/l.bin", "/complete.bin", "/DF/own.bin"}) {
        files.append(chosen + name);
        folders.append(chosen);
    }
    Json::Value request;
    request["msg"] = delay_delete_files_msg::delete_files;
    request["param"]["files"] = files;
    request["param"]["folders"] = folders;
    std::string reply;
    ASSERT_TRUE(send_and_wait(request, reply, delay_delete_files_msg::routing_name));
    EXPECT_TRUE(test_support::eventually([&] {
        return deleter.pending() == std::vector<std::string>{chosen + "/complete.bin"};
    })) << deleter.pending().size();
    EXPECT_FALSE(fs::exists(folder / "real/DF/own.bin"));
    EXPECT_FALSE(fs::exists(folder / "real/DF/own.bin.aria2"));
    for (const char* name : {"outside/big.bin", "outside/big.bin.aria2", "outside/x.bin", "real/l.bin.aria2",
                             "real/complete.bin"})
        EXPECT_TRUE(fs::exists(folder / name)) << name << " was deleted";
    EXPECT_TRUE(fs::is_symlink(folder / "real/l.bin"));
}

// A removed row's listing applies to the file that row left only. The user's
// own file that stood at a failed row's path (no control data) is kept; once
// the user replaced it, a later download of the name, control data and all,
// is not deleted by that stale entry. A row that recorded its file while it
// ran proves it: that file goes even whole and without control data (the
// engine finished it as the row was cancelled), while a file put in its place
// since is kept. Each sentinel partial listed after the others is deleted by
// a pass that has seen them.
TEST_F(DelayDelete, DeletesOnlyTheFileTheRemovedDownloadLeft) {
    delay_delete_files deleter(20ms);
    const download_folder here(folder.string(), folder.string());
    const std::string users = make("report(1).pdf");
    const std::string finished = make("finished.bin");
    const std::string swapped = make("swapped.bin");
    const std::string swapped_identity = here.identity("swapped.bin");
    replace("swapped.bin");
    ASSERT_NE(here.identity("swapped.bin"), swapped_identity);
    const auto send_with = [&](const std::vector<std::pair<std::string, std::string>>& listed) {
        Json::Value request;
        request["msg"] = delay_delete_files_msg::delete_files;
        for (const auto& [path, identity] : listed) {
            request["param"]["files"].append(path);
            request["param"]["identities"].append(identity);
        }
        std::string reply;
        return send_and_wait(request, reply, delay_delete_files_msg::routing_name);
    };
    const auto pass_over = [&](const std::string& name) {
        const std::string sentinel = make(name);
        make(name + ".aria2");
        return send_with({{sentinel, ""}}) && test_support::eventually([&] { return !fs::exists(sentinel); });
    };

    ASSERT_TRUE(
        send_with({{users, ""}, {finished, here.identity("finished.bin")}, {swapped, swapped_identity}}));
    ASSERT_TRUE(pass_over("first.part"));
    EXPECT_TRUE(fs::exists(users)) << "the user's file was deleted";
    EXPECT_FALSE(fs::exists(finished)) << "the cancelled download's own file stays";
    EXPECT_TRUE(fs::exists(swapped)) << "a file put in the download's place was deleted";

    // The user removes the file; a later download writes one of the name.
    replace("report(1).pdf");
    make("report(1).pdf.aria2");
    ASSERT_TRUE(pass_over("second.part"));
    EXPECT_TRUE(fs::exists(users)) << "a later download's file was deleted";
    EXPECT_TRUE(fs::exists(users + ".aria2"));
    EXPECT_TRUE(deleter.pending().empty()) << deleter.pending().front();
}

TEST_F(DelayDelete, AnswersEmptyRequestsAndIgnoresMalformedOnes) {
    delay_delete_files deleter(1h);
    EXPECT_TRUE(send(Json::Value(Json::arrayValue)));
    Json::Value bad(Json::arrayValue);
    bad.append(make("kept.bin"));
    bad.append(7);
    EXPECT_FALSE(send(bad));
    EXPECT_TRUE(deleter.pending().empty());
    EXPECT_TRUE(fs::exists(folder / "kept.bin"));
}

}  // namespace
