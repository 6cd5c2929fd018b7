// The task objects and texts of the transfer lists, built from local files
// and remote items as the task manager expects them.
#include "main/transfer_tasks.h"

#include "runtime/json_helpers.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Extends the shared temporary folder with a helper that makes files of a chosen size, so a test
// controls both the names and the sizes that the upload tasks report.
struct temp_folder : test_support::temp_folder {
    // A file of size bytes at the relative path, its folders made.
    std::string file(const std::string& relative, size_t size) {
        const std::string full = path + "/" + relative;
        // The relative path may name nested folders, such as "照片/a.jpg". Without them the stream
        // could not open and no file would exist.
        fs::create_directories(fs::path(full).parent_path());
        // The temporary stream is flushed and closed at the end of the statement, so the file
        // holds exactly size bytes before the path is returned.
        std::ofstream(full) << std::string(size, 'x');
        return full;
    }
};

// Each row pairs a task kind and an error code with the expected text. An empty text means the
// pair has no refusal message: a download with error_name_limit or error_local_path, an upload
// with error_network, and any error of the "offline" kind.
TEST(transfer_tasks, refusal_texts_by_kind_and_error) {
    struct row {
        const char* type;
        const char* error;
        const char* text;
    };
    const row rows[] = {
        {"download", "error_task_count_limit", "当前任务超过最大任务数，下载失败"},
        {"upload", "error_task_count_limit", "当前任务超过最大任务数，上传失败"},
        {"download", "error_name_limit", ""},
        {"upload", "error_name_limit", "文件（夹）名称长度超过限制（255），上传失败"},
        {"download", "error_local_path", ""},
        {"upload", "error_local_path", "文件夹层级不能超过20，上传失败"},
        {"upload", "error_network", ""},
        {"download", "error_task_in_list", "文件已在下载列表中"},
        {"offline", "error_task_count_limit", ""},
    };
    // The kind and error are streamed into the failure message so that a failing row can be told
    // apart from the others.
    for (const row& r : rows)
        EXPECT_EQ(transfer_tasks::refusal_text(r.type, r.error), r.text) << r.type << " " << r.error;
}

TEST(transfer_tasks, finish_questions_only_for_the_three_actions) {
    EXPECT_EQ(transfer_tasks::finish_question(1), "<f 2><c #333333>本次传输已全部完成，是否关机？</c></f>");
    EXPECT_EQ(transfer_tasks::finish_question(2), "<f 2><c #333333>本次传输已全部完成，是否睡眠？</c></f>");
    EXPECT_EQ(transfer_tasks::finish_question(3),
              "<f 2><c #333333>本次传输已全部完成，是否退出程序？</c></f>");
    // Only codes 1, 2 and 3 have a question. Zero, a code past the range and a negative code all
    // give the empty string.
    for (int other : {0, 4, -1}) EXPECT_EQ(transfer_tasks::finish_question(other), "");
}

TEST(transfer_tasks, dropped_paths_become_file_and_folder_uploads_in_order) {
    temp_folder tmp;
    const std::string file = tmp.file("报告.final.txt", 1234);
    const std::string folder = tmp.path + "/照片";
    tmp.file("照片/a.jpg", 3);
    // Far longer than the 260 characters a drop once held: it arrives whole.
    std::string deep = tmp.path;
    while (deep.size() < 400) deep += "/" + std::string(60, 'd');
    // substr drops the folder prefix and its slash, because file() joins them back on. Segments of
    // 60 characters are added until the path reaches 400, so the final path is well past 260.
    const std::string long_file = tmp.file(deep.substr(tmp.path.size() + 1) + "/长.bin", 7);
    ASSERT_GT(long_file.size(), 260u);

    // Starts true so the call must itself reset the flag when no folder is among the paths.
    bool has_folder = true;
    // An existing file, a missing path and the long file are passed. The missing one yields no
    // task, so two tasks come back in the order given.
    Json::Value tasks = transfer_tasks::dropped_upload_tasks({file, tmp.path + "/missing", long_file},
                                                             "folder-9", has_folder);
    EXPECT_FALSE(has_folder);
    ASSERT_EQ(tasks.size(), 2u) << "the missing path is left out";
    EXPECT_EQ(json_get_string(tasks[0], "res_type"), "file");
    EXPECT_EQ(json_get_string(tasks[0], "res_name"), "报告.final.txt");
    EXPECT_EQ(json_get_string(tasks[0], "res_ext"), "txt");
    EXPECT_EQ(json_get_string(tasks[0], "res_local_path"), file);
    EXPECT_EQ(json_get_string(tasks[0], "res_remote_path"), "folder-9");
    // The size is stored as a JSON double, so 1234 bytes reads back as 1234.0.
    EXPECT_TRUE(tasks[0]["res_size"].isDouble());
    EXPECT_EQ(tasks[0]["res_size"].asDouble(), 1234.0);
    EXPECT_FALSE(tasks[0].isMember("res_id")) << "the manager names uploads";
    EXPECT_EQ(json_get_string(tasks[1], "res_local_path"), long_file);
    EXPECT_EQ(tasks[1]["res_size"].asDouble(), 7.0);

    // The folder is passed with a trailing slash. The expected name and local path carry no slash,
    // so the slash is dropped before either is taken.
    tasks = transfer_tasks::dropped_upload_tasks({folder + "/", file}, "folder-9", has_folder);
    EXPECT_TRUE(has_folder);
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(json_get_string(tasks[0], "res_type"), "folder");
    EXPECT_EQ(json_get_string(tasks[0], "res_name"), "照片");
    EXPECT_EQ(json_get_string(tasks[0], "res_local_path"), folder);
    // Folder tasks carry no size, unlike file tasks.
    EXPECT_FALSE(tasks[0].isMember("res_size"));

    const Json::Value chosen = transfer_tasks::chosen_folder_task(folder, "r");
    // getMemberNames returns the keys sorted. A chosen folder task holds just these three and no
    // name or size.
    EXPECT_EQ(chosen.getMemberNames(),
              (std::vector<std::string>{"res_local_path", "res_remote_path", "res_type"}));
    // A path that no longer exists still yields an upload task, with a size of 0.
    EXPECT_EQ(transfer_tasks::upload_file_task(tmp.path + "/gone.txt", "r")["res_size"].asDouble(), 0.0);
}

TEST(transfer_tasks, records_and_task_objects_carry_every_field) {
    Json::Value notice;
    notice["res_id"] = "d1";
    notice["res_name"] = "a.iso";
    notice["res_type"] = "file";
    // 5e9 and 4000000000 exceed the 32-bit range, so the record must keep both as 64-bit integers
    // whether they arrive as a double or as an Int64.
    notice["res_size"] = 5e9;
    notice["res_completed_length"] = Json::Int64(4000000000LL);
    notice["res_local_path"] = "/home/u/下载";
    notice["upload_folder"] = "/home/u/照片";
    notice["res_remote_path"] = "p1";
    notice["res_ext"] = "iso";
    notice["task_status"] = "waiting";
    notice["task_error_type"] = "error_network";
    notice["task_error_message"] = "断开";
    const resource_item r = transfer_tasks::record_of(notice, "download");
    EXPECT_EQ(r.res_size, 5000000000LL);
    EXPECT_EQ(r.res_completed_length, 4000000000LL);
    EXPECT_EQ(r.task_type, "download");
    EXPECT_EQ(r.task_error_message, "断开");
    EXPECT_EQ(r.res_update_time, "") << "a missing key reads empty";

    // task_json takes its status from the argument rather than from the record. The notice held
    // twelve keys, while the rebuilt object has eleven members.
    const Json::Value back = transfer_tasks::task_json(r, "safe_exit");
    EXPECT_EQ(json_get_string(back, "task_status"), "safe_exit");
    EXPECT_EQ(back["res_size"].asDouble(), 5e9);
    EXPECT_EQ(back["res_completed_length"].asDouble(), 4e9);
    EXPECT_EQ(json_get_string(back, "res_local_path"), "/home/u/下载");
    EXPECT_EQ(json_get_string(back, "upload_folder"), "/home/u/照片");
    EXPECT_EQ(back.size(), 11u);
    resource_item chosen_alone = r;
    // When upload_folder is empty, the key is left out of the task object entirely.
    chosen_alone.upload_folder.clear();
    EXPECT_FALSE(transfer_tasks::task_json(chosen_alone, "active").isMember("upload_folder"));

    // download_task sets the local path to the save folder, resets the completed length to 0 and
    // adds no status.
    const Json::Value download = transfer_tasks::download_task(r, "/save");
    EXPECT_EQ(json_get_string(download, "res_local_path"), "/save");
    EXPECT_EQ(download["res_completed_length"].asInt(), 0);
    EXPECT_FALSE(download.isMember("task_status"));

    // The two cases show that the folder and name are joined with a single slash whether or not
    // the folder already ends in one.
    EXPECT_EQ(transfer_tasks::download_file_path("/a/", "b"), "/a/b");
    EXPECT_EQ(transfer_tasks::download_file_path("/a", "b"), "/a/b");
}

}  // namespace
