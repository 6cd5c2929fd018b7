#include "transfer/delay_delete_files.h"
#include "messages/delay_delete_files.h"
#include "router_fakes.h"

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
