/*
 * Drives single_upload_task end to end against a local block server and a scripted owner that
 * answers the task's requests and records each one it was sent. Each test builds a task from a
 * file written into a temporary folder, starts it, and waits until its status is "finish" or
 * "error". It then checks the owner's recorded requests, the block headers the server saw and the
 * bytes the server stored. make_task tells the server the expected size first, and faults or
 * redirects pushed onto the server shape its next answers. Expected error messages are written
 * through red(), the markup the task wraps them in.
 */
#include "transfer/single_upload_task.h"

#include "fake_block_server.h"
#include "upload_test_support.h"

#include "messages/orlo_core.h"
#include "messages/upload_controller.h"
#include "runtime/md5.h"
#include "runtime/settings.h"
#include "uikit/markup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

namespace {

// Wraps text in the same tags the task puts around its error messages, so expected texts can be
// written plainly.
std::string red(const std::string& text) {
    return "<f 1><c #FF0000>" + text + "</c></f>";
}

class UploadTask : public ::testing::Test {
protected:
    temp_folder folder;
    fake_block_server server{folder.path};
    scripted_owner owner;
    // Numbers the tickets: the first pre-upload gets tok1 and the next tok2, and the tests match
    // these tokens in block headers.
    std::atomic<int> tickets{0};
    int files = 0;
    // The codes the default handler gives the instant upload and the completion; a test changes
    // them before it starts a task.
    std::string fast_code = "10200";
    std::string complete_code = "10200";

    void SetUp() override {
        client_settings s = settings();
        s.ca_file = server.ca_file();
        set_settings(s);
        // Each pre-upload, small or large, gets a ticket for the block server's URL under a new
        // token. The instant upload and the completion answer with the fixture's codes, and the
        // completion also carries a text with markup in it, so a test can check that it shows
        // literally. Any other request gets an empty object.
        owner.handler = [this](const std::string& msg, const Json::Value& param) -> Json::Value {
            if (msg == orlo_core_msg::pre_upload_small_file || msg == orlo_core_msg::pre_upload_large_file) {
                return ticket_reply(server.url(), "tok" + std::to_string(++tickets),
                                    param["res_name"].asString());
            }
            if (msg == orlo_core_msg::fast_upload) return code_reply(fast_code);
            if (msg == orlo_core_msg::upload_complete)
                return code_reply(complete_code, "refused <c #00FF00>by</c> the service");
            return Json::Value(Json::objectValue);
        };
    }

    std::unique_ptr<single_upload_task> make_task(const std::string& bytes, uint32_t speed,
                                                  const std::string& name = "a.bin") {
        // Each call writes a new file (file1, file2, ...), so several tasks in one test never
        // share a path. "P0" is the parent that pre-upload requests must carry as res_remote_path.
        const std::string path = write_file(folder.path + "/file" + std::to_string(++files), bytes);
        auto task = std::make_unique<single_upload_task>(owner);
        task->set_status("waiting");
        task->set_res_id("r1");
        task->set_local_path(path);
        task->set_parent_id("P0");
        task->set_name(name);
        task->set_size(static_cast<int64_t>(bytes.size()));
        task->set_max_upload_speed(speed);
        server.expect_file(static_cast<int64_t>(bytes.size()));
        return task;
    }

    // The two end statuses the tests wait for.
    static bool ended(const single_upload_task& task) {
        const std::string s = task.status();
        return s == "finish" || s == "error";
    }
};

TEST_F(UploadTask, SmallFileGoesInBlocksOfTheLimitWithExactHeaders) {
    const std::string bytes = pattern_bytes(150000);
    // With a 65536 limit, 150000 bytes go as 65536 + 65536 + 18928 (150000 − 131072), at offsets
    // 0, 65536 and 131072. Every block carries the whole file's digest and the headers in one
    // fixed order.
    auto task = make_task(bytes, 65536);
    task->start();
    ASSERT_TRUE(eventually([&] { return ended(*task); }));
    EXPECT_EQ(task->status(), "finish");
    EXPECT_EQ(server.stored(), bytes);

    const std::string digest = md5_string(bytes);
    const auto pre = owner.sent(orlo_core_msg::pre_upload_small_file);
    ASSERT_EQ(pre.size(), 1u);
    EXPECT_EQ(pre[0]["res_hash"].asString(), digest);
    EXPECT_EQ(pre[0]["res_sample_hash"].asString(), digest);  // at most 4 MiB: the whole digest
    EXPECT_EQ(pre[0]["res_remote_path"].asString(), "P0");
    // res_size must be a JSON double, not an integer.
    EXPECT_TRUE(pre[0]["res_size"].isDouble());

    const auto blocks = server.blocks();
    ASSERT_EQ(blocks.size(), 3u);
    const std::vector<std::string> order{"appId", "userId", "offset", "len", "token", "serialNumber", "hash"};
    const char* offsets[] = {"0", "65536", "131072"};
    const char* lengths[] = {"65536", "65536", "18928"};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].header_names, order);
        EXPECT_EQ(blocks[i].headers.at("appId"), "app-1");
        EXPECT_EQ(blocks[i].headers.at("userId"), "5000000000");
        EXPECT_EQ(blocks[i].headers.at("offset"), offsets[i]);
        EXPECT_EQ(blocks[i].headers.at("len"), lengths[i]);
        EXPECT_EQ(blocks[i].headers.at("token"), "tok1");
        EXPECT_EQ(blocks[i].headers.at("serialNumber"), "serial-tok1");
        EXPECT_EQ(blocks[i].headers.at("hash"), digest);
        EXPECT_EQ(blocks[i].headers.at("Content-Type"), "application/octet-stream");
    }

    const auto done = owner.sent(orlo_core_msg::upload_complete);
    ASSERT_EQ(done.size(), 1u);
    // server_code and file_uid come from the ticket reply, not from the task's own fields.
    EXPECT_EQ(done[0]["server_code"].asString(), "flag-1");
    EXPECT_EQ(done[0]["parent_id"].asString(), "P1");  // replaced by the pre-upload's folder
    EXPECT_EQ(done[0]["file_uid"].asString(), "uid-1");
    EXPECT_EQ(done[0]["res_hash"].asString(), digest);

    const auto saved = owner.sent(upload_controller_msg::save_upload_info);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["token"].asString(), "tok1");
    // 5000000000 does not fit in 32 bits, so the user id must keep its full value through the
    // saved record.
    EXPECT_EQ(saved[0]["user_id"].asDouble(), 5000000000.0);
    EXPECT_EQ(saved[0]["url"].asString(), server.url());
    EXPECT_EQ(task->completed_length(), 150000);
    EXPECT_EQ(task->error_message(), "");
}

TEST_F(UploadTask, ARemainderWithinTheLimitGoesAsOneBlock) {
    // 10 MiB/s gives a limit of 17,476,266: 9,000,000 bytes are one block.
    const std::string bytes = pattern_bytes(9000000);
    auto task = make_task(bytes, 10485760);
    task->start();
    ASSERT_TRUE(eventually([&] { return ended(*task); }));
    EXPECT_EQ(task->status(), "finish");
    const auto blocks = server.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].headers.at("len"), "9000000");
    EXPECT_EQ(server.stored(), bytes);
}

TEST_F(UploadTask, NoBlockIsLargerThanTheCapWhateverTheLimit) {
    // The highest limit there is: a block as long as the speed limit allows
    // (the whole rest of the file below 4 GiB) would send 40 MiB at once.
    const std::string bytes = pattern_bytes(40 * 1024 * 1024);
    auto task = make_task(bytes, 4294967295u);
    task->start();
    ASSERT_TRUE(eventually([&] { return ended(*task); }));
    EXPECT_EQ(task->status(), "finish");
    const auto blocks = server.blocks();
    ASSERT_EQ(blocks.size(), 2u);
    // Two blocks mean the cap is at least half of 40 MiB and below the whole of it; the split is
    // checked against the constant itself.
    EXPECT_EQ(blocks[0].headers.at("len"), std::to_string(single_upload_task::block_cap));
    EXPECT_EQ(blocks[1].headers.at("len"), std::to_string(bytes.size() - single_upload_task::block_cap));
    EXPECT_EQ(server.stored(), bytes);
}

TEST_F(UploadTask, ContentTheServiceHoldsEndsWithoutBlocks) {
    // Code 30010 on the pre-upload ends the task as finished, with no block and no completion
    // sent.
    owner.handler = [](const std::string& msg, const Json::Value&) -> Json::Value {
        if (msg == orlo_core_msg::pre_upload_small_file) return code_reply("30010");
        return Json::Value(Json::objectValue);
    };
    auto task = make_task(pattern_bytes(1000), 65536);
    task->start();
    ASSERT_TRUE(eventually([&] { return ended(*task); }));
    EXPECT_EQ(task->status(), "finish");
    EXPECT_TRUE(server.blocks().empty());
    EXPECT_TRUE(owner.sent(orlo_core_msg::upload_complete).empty());
}

TEST_F(UploadTask, EmptyFileSendsOneEmptyBlockWithTheDigestOfNothing) {
    // An empty file still sends one block of length 0, and its hash is the MD5 of no bytes.
    auto task = make_task("", 65536);
    task->start();
    ASSERT_TRUE(eventually([&] { return ended(*task); }));
    EXPECT_EQ(task->status(), "finish");
    EXPECT_EQ(owner.sent(orlo_core_msg::pre_upload_small_file)[0]["res_hash"].asString(), md5_of_nothing);
    ASSERT_EQ(server.blocks().size(), 1u);
    EXPECT_EQ(server.blocks()[0].headers.at("len"), "0");
}

TEST_F(UploadTask, LargeFileHashesBesideTheBlocksAndTriesTheInstantUpload) {
    // 10485761 bytes, one more than 10 MiB, takes the large pre-upload, which is sent without
    // res_hash. The hashes arrive later in the instant upload, and its 30010 ends the upload
    // before all the bytes are stored.
    const std::string bytes = pattern_bytes(10485761);
    fast_code = "30010";  // the service finds the content once the hashes are known
    auto task = make_task(bytes, 1000000);
    task->start();
    ASSERT_TRUE(eventually([&] { return ended(*task); }));
    EXPECT_EQ(task->status(), "finish");
    EXPECT_EQ(owner.sent(orlo_core_msg::pre_upload_small_file).size(), 0u);
    const auto large = owner.sent(orlo_core_msg::pre_upload_large_file);
    ASSERT_EQ(large.size(), 1u);
    EXPECT_FALSE(large[0].isMember("res_hash"));
    const auto fast = owner.sent(orlo_core_msg::fast_upload);
    ASSERT_EQ(fast.size(), 1u);
    EXPECT_EQ(fast[0]["res_hash"].asString(), md5_string(bytes));
    EXPECT_EQ(fast[0]["res_sample_hash"].asString(), md5_file_path_sampled(task->local_path()));
    EXPECT_EQ(fast[0]["res_file_sid"].asString(), "sid-1");
    EXPECT_TRUE(owner.sent(orlo_core_msg::upload_complete).empty());
    // The ticket is saved after the pre-upload and again after the instant upload.
    EXPECT_EQ(owner.sent(upload_controller_msg::save_upload_info).size(), 2u);
    EXPECT_LT(server.stored().size(), bytes.size());
}

// Blocks that arrive before the hash thread is through: the completion waits
// for the whole file's hash and carries it.
TEST_F(UploadTask, TheCompletionOfALargeFileCarriesItsWholeHash) {
    const std::string bytes = pattern_bytes(10485761);
    auto task = make_task(bytes, 100000000);
    task->start();
    ASSERT_TRUE(eventually([&] { return ended(*task); }));
    EXPECT_EQ(task->status(), "finish");
    EXPECT_EQ(server.stored(), bytes);
    const auto completions = owner.sent(orlo_core_msg::upload_complete);
    ASSERT_EQ(completions.size(), 1u);
    // The completion must carry the digest of all 10485761 bytes, even though blocks were already
    // going out before the hash was ready.
    EXPECT_EQ(completions[0]["res_hash"].asString(), md5_string(bytes));
}

// Fields from a saved row let the task skip the pre-upload. With 65536 of 100000 bytes done, one
// block of the remaining 34464 goes at offset 65536 under the saved token.
TEST_F(UploadTask, ATicketAndHashFromTheTableResumeAtTheCompletedLength) {
    const std::string bytes = pattern_bytes(100000);
    auto task = make_task(bytes, 65536);
    // The server is given the first 65536 bytes as already held, so stored() can equal the whole
    // file after one block.
    server.expect_file(100000, bytes.substr(0, 65536));
    task->set_hash(md5_string(bytes));
    task->set_sample_hash(md5_string(bytes));
    task->set_completed_length(65536);
    task->set_token("saved");
    task->set_user_id(7);
    task->set_app_id("app-1");
    task->set_serial_number("sn");
    task->set_file_uid("u");
    task->set_file_sid("s");
    task->set_upload_url(server.url());
    task->start();
    ASSERT_TRUE(eventually([&] { return ended(*task); }));
    EXPECT_EQ(task->status(), "finish");
    EXPECT_TRUE(owner.sent(orlo_core_msg::pre_upload_small_file).empty());
    const auto blocks = server.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].headers.at("offset"), "65536");
    EXPECT_EQ(blocks[0].headers.at("token"), "saved");
    EXPECT_EQ(server.stored(), bytes);
}

// The faults are pushed in order before the task starts; status and message are what the task must
// end with.
struct failure_case {
    const char* label;
    std::vector<block_fault> faults;
    const char* status;
    std::string message;
    std::size_t pre_uploads = 1;  // a refused content check takes a new ticket
};

class BlockFailures : public UploadTask, public ::testing::WithParamInterface<failure_case> {};

// Failures count only when they come in a row: three failed blocks then a good one finish, while
// four fail. The error message keeps the last failure's text even when the task finishes.
TEST_P(BlockFailures, CountInARowAndKeepTheLastText) {
    const failure_case& c = GetParam();
    for (const auto& f : c.faults) server.push_fault(f);
    auto task = make_task(pattern_bytes(3000), 65536);
    task->start();
    ASSERT_TRUE(eventually([&] { return ended(*task); }));
    EXPECT_EQ(task->status(), c.status);
    EXPECT_EQ(task->error_message(), c.message);
    EXPECT_EQ(owner.sent(orlo_core_msg::pre_upload_small_file).size(), c.pre_uploads);
    if (std::string(c.status) == "finish") {
        EXPECT_EQ(server.stored(), pattern_bytes(3000));
    }
}

const block_fault http500{500, "{}"};
const block_fault deleted{200, R"({"errCode":1500})"};
const block_fault missing{200, R"({"errCode":1310})"};
const block_fault other{200, R"({"errCode":77})"};
const block_fault empty_reply{200, ""};
const block_fault content_refused{200, R"({"errCode":1600})"};
// An answer with errCode 0 reports the offset the service holds: ahead reports 2000 of the 3000
// bytes, and back_to_start reports 0.
const block_fault ahead{200, R"({"errCode":0,"offset":2000,"finished":0})"};
const block_fault back_to_start{200, R"({"errCode":0,"offset":0,"finished":0})"};

// In "missing", the three errCode 77 answers count toward the four in a row, and the text comes
// from the last one. A refused content check takes a second ticket and finishes; a second refusal
// makes the task fail.
INSTANTIATE_TEST_SUITE_P(
    Upload, BlockFailures,
    ::testing::Values(
        failure_case{"three_then_success", {http500, http500, http500}, "finish", red("上传失败")},
        failure_case{"four_in_a_row", {http500, http500, http500, http500}, "error", red("上传失败")},
        failure_case{"deleted", {deleted, deleted, deleted, deleted}, "error", red("远程文件被删除")},
        failure_case{"missing", {other, other, other, missing}, "error", red("远程文件不存在")},
        failure_case{"empty_replies_back_off_then_fail",
                     {empty_reply, empty_reply, empty_reply, empty_reply},
                     "error",
                     red("上传失败")},
        // Bytes the service lost are no progress: four answers going back fail
        // the upload, however far the first went.
        failure_case{"offsets_going_back",
                     {ahead, back_to_start, back_to_start, back_to_start, back_to_start},
                     "error",
                     red("上传失败")},
        failure_case{"content_refused_once", {content_refused}, "finish", red("本地文件上传中被改动"), 2},
        failure_case{"content_refused_twice",
                     {content_refused, content_refused},
                     "error",
                     red("本地文件上传中被改动"),
                     2}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(UploadTask, ExpiredTicketTakesANewPreUploadAndCountsAsAFailure) {
    // errCode 1004 takes a new ticket: the first block went with tok1, and the block sent again
    // went with tok2, which is then saved as the latest ticket. The task finishes, but its message
    // stays.
    server.push_fault({200, R"({"errCode":1004})"});
    const std::string bytes = pattern_bytes(5000);
    auto task = make_task(bytes, 65536);
    task->start();
    ASSERT_TRUE(eventually([&] { return ended(*task); }));
    EXPECT_EQ(task->status(), "finish");
    EXPECT_EQ(task->error_message(), red("上传文件已过期"));
    EXPECT_EQ(owner.sent(orlo_core_msg::pre_upload_small_file).size(), 2u);
    const auto blocks = server.blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].headers.at("token"), "tok1");
    EXPECT_EQ(blocks[1].headers.at("token"), "tok2");
    EXPECT_EQ(owner.sent(upload_controller_msg::save_upload_info).back()["token"].asString(), "tok2");
    EXPECT_EQ(server.stored(), bytes);
}

TEST_F(UploadTask, CompletionSucceedsOnlyOn10200) {
    // Any completion code other than 10200 ends in "error". The service's text is kept as
    // characters rather than read as tags, with every run in red, and only one completion is sent.
    complete_code = "30500";
    auto task = make_task(pattern_bytes(1000), 65536);
    task->start();
    ASSERT_TRUE(eventually([&] { return ended(*task); }));
    EXPECT_EQ(task->status(), "error");
    // In red, and the service's words show as they came.
    const uikit::rich_text shown = uikit::parse_markup(task->error_message());
    EXPECT_EQ(shown.plain(), "refused <c #00FF00>by</c> the service");
    for (const auto& run : shown.runs) EXPECT_EQ(run.colour, 0xFFFF0000u);
    EXPECT_EQ(owner.sent(orlo_core_msg::upload_complete).size(), 1u);
}

TEST_F(UploadTask, RedirectsStayOnTheUploadHostAndHttps) {
    // A redirect to another path on the same server is followed, as the last block's path shows.
    server.push_redirect(server.url("/moved"));
    const std::string bytes = pattern_bytes(2000);
    auto task = make_task(bytes, 65536);
    task->start();
    ASSERT_TRUE(eventually([&] { return ended(*task); }));
    EXPECT_EQ(task->status(), "finish");
    EXPECT_EQ(server.blocks().back().headers.at("path"), "/moved");
    EXPECT_EQ(server.stored(), bytes);

    auto plain = make_task(bytes, 65536);
    const std::string http = "http://127.0.0.1:9/elsewhere";
    // Redirects to plain http on another host are not followed: the server sees each of the four
    // blocks, and after four failures in a row the task ends in "error".
    for (int i = 0; i < 4; ++i) server.push_redirect(http);
    const std::size_t before = server.blocks().size();
    plain->start();
    ASSERT_TRUE(eventually([&] { return ended(*plain); }));
    EXPECT_EQ(plain->status(), "error");
    EXPECT_EQ(server.blocks().size() - before, 4u);  // never followed elsewhere
}

TEST_F(UploadTask, RefusedNamesAndUnreadableFilesSendNothing) {
    enum class file_is { kept, removed, pipe };
    struct bad {
        std::string name;
        file_is file;
        std::string text;
    };
    // Each bad case fails before any request: a name with a refused character, an empty name, a
    // removed file, and a named pipe. Across all four, nothing reaches the owner or the server.
    for (const bad& c : {bad{"a:b.txt", file_is::kept, red("文件名不能包含\\/:*?\"<<>|")},
                         bad{"", file_is::kept, red("文件名不能包含\\/:*?\"<<>|")},
                         bad{"ok.txt", file_is::removed, red("本地文件读取失败")},
                         // A named pipe in the file's place, which no one writes: the
                         // open must not wait for a writer.
                         bad{"pipe.txt", file_is::pipe, red("本地文件读取失败")}}) {
        auto task = make_task("abc", 65536, c.name);
        if (c.file != file_is::kept) std::filesystem::remove(task->local_path());
        if (c.file == file_is::pipe) {
            // A FIFO takes the place of the removed file.
            ASSERT_EQ(::mkfifo(task->local_path().c_str(), 0600), 0);
        }
        task->start();
        ASSERT_TRUE(eventually([&] { return ended(*task); }));
        EXPECT_EQ(task->status(), "error") << c.name;
        EXPECT_EQ(task->error_message(), c.text) << c.name;
    }
    // The refused characters are shown, not read as a tag.
    EXPECT_EQ(uikit::parse_markup(red("文件名不能包含\\/:*?\"<<>|")).plain(), "文件名不能包含\\/:*?\"<>|");
    EXPECT_TRUE(owner.sent(orlo_core_msg::pre_upload_small_file).empty());
    EXPECT_TRUE(server.blocks().empty());
}

// A block whose answer never comes fails after the stall limit and is sent
// again, as a failed block is.
TEST_F(UploadTask, ABlockWithoutAnAnswerIsSentAgainAfterTheStallLimit) {
    // The third field holds the answer back, so the block gets none. With a one-second stall
    // limit, the block fails and is sent again from offset 0, counting as one failure.
    server.push_fault({200, "{}", true});
    const std::string bytes = pattern_bytes(5000);
    auto task = make_task(bytes, 65536);
    task->set_stall_limit(std::chrono::seconds(1));
    task->start();
    ASSERT_TRUE(eventually([&] { return ended(*task); }));
    EXPECT_EQ(task->status(), "finish");
    EXPECT_EQ(task->error_message(), red("上传失败（1）"));
    ASSERT_EQ(server.blocks().size(), 2u);
    EXPECT_EQ(server.blocks()[1].headers.at("offset"), "0");
    EXPECT_EQ(server.stored(), bytes);
}

TEST_F(UploadTask, SendLimitFromOwnLimitAndShare) {
    struct limit_case {
        uint32_t own, share;
        uint64_t limit;
    };
    // 131072 gives 218453 (131072 × 5 / 3 rounded down), and 10485760 gives 17476266 the same way,
    // while 65536 and 128000 stay as they are. A nonzero share below the own limit takes over
    // (131072 with 43690 gives 43690), a larger share does not, and an own limit of 0 gives 0
    // whatever the share.
    for (const limit_case& c :
         {limit_case{65536, 0, 65536}, limit_case{131072, 0, 218453}, limit_case{10485760, 0, 17476266},
          limit_case{128000, 0, 128000}, limit_case{131072, 43690, 43690}, limit_case{65536, 1000000, 65536},
          limit_case{0, 1000, 0}}) {
        auto task = std::make_unique<single_upload_task>(owner);
        task->set_max_upload_speed(c.own);
        owner.share = c.share;
        EXPECT_EQ(task->get_speed_limit(), c.limit) << c.own << " " << c.share;
    }
}

TEST_F(UploadTask, ZeroLimitFailsInsteadOfSendingEmptyBlocks) {
    // With a zero limit, every block would be zero bytes long; the task must fail without sending
    // any.
    auto task = make_task(pattern_bytes(1000), 0);
    task->start();
    ASSERT_TRUE(eventually([&] { return ended(*task); }));
    EXPECT_EQ(task->status(), "error");
    EXPECT_EQ(task->error_message(), red("上传失败"));
    EXPECT_TRUE(server.blocks().empty());
}

TEST_F(UploadTask, StopEndsEveryThreadWhereverItWaits) {
    // The pre-upload keeps asking again; the large file is still being hashed.
    owner.handler = [](const std::string& msg, const Json::Value&) -> Json::Value {
        if (msg == orlo_core_msg::pre_upload_large_file) return code_reply("10700");
        return code_reply("10700");
    };
    auto small = make_task(pattern_bytes(100), 65536);
    small->start();
    ASSERT_TRUE(eventually([&] { return owner.sent(orlo_core_msg::pre_upload_small_file).size() >= 2; }));
    small->stop();
    EXPECT_EQ(small->status(), "stopped");

    auto large = make_task(pattern_bytes(12 * 1024 * 1024), 65536, "big.bin");
    large->start();
    // Stopped right after start; status and speed must already be final when stop returns.
    large->stop();
    EXPECT_EQ(large->status(), "stopped");
    EXPECT_EQ(large->get_speed(), 0);
}

// After a lost answer the task pauses before it asks or sends again; stop
// ends the pause at once, and nothing more is sent.
TEST_F(UploadTask, StopEndsThePauseAfterALostAnswer) {
    using std::chrono::hours;
    struct lost {
        const char* step;
        const char* last_sent;  // the request that comes right before the pause
        const char* not_again;
    };
    const lost cases[] = {
        // The completion gets the client's code for a lost answer; the ticket is still open.
        {"completion", orlo_core_msg::fast_upload, orlo_core_msg::upload_complete},
        // The pre-upload gets no answer, nor does the look-up in the folder.
        {"pre-upload", orlo_core_msg::enum_remote_files, orlo_core_msg::pre_upload_small_file},
    };
    for (const lost& c : cases) {
        SCOPED_TRACE(c.step);
        const bool at_completion = std::string(c.step) == "completion";
        owner.handler = [this, at_completion](const std::string& msg,
                                              const Json::Value& param) -> Json::Value {
            if (msg == orlo_core_msg::pre_upload_small_file) {
                if (!at_completion) return Json::Value();
                return ticket_reply(server.url(), "tok" + std::to_string(++tickets),
                                    param["res_name"].asString());
            }
            if (msg == orlo_core_msg::upload_complete) return code_reply("60000", "上传失败");
            if (msg == orlo_core_msg::fast_upload) return code_reply("10200");
            if (msg == orlo_core_msg::enum_remote_files) return Json::Value();
            return Json::Value(Json::objectValue);
        };
        const std::size_t before = owner.sent(c.not_again).size();
        auto task = make_task(pattern_bytes(1000), 65536);
        // The pauses after a lost answer are set to hours, so the test can finish only if stop
        // cuts the pause short.
        task->set_unsure_waits({hours(1), hours(1), hours(10)});
        task->start();
        // Waits for the request that comes right before the pause, then stops. The not_again
        // request must have gone exactly once since the case began.
        ASSERT_TRUE(eventually([&] { return !owner.sent(c.last_sent).empty(); }));
        task->stop();
        EXPECT_EQ(task->status(), "stopped");
        EXPECT_EQ(owner.sent(c.not_again).size() - before, 1u);
        owner.handler = nullptr;
    }
}

}  // namespace
