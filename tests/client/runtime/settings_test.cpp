#include "runtime/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

TEST(Settings, LoadsKnownKeysAndKeepsDefaults) {
    char name[] = "/tmp/veltra_settings_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(name)
        << R"({"api_host": "https://127.0.0.1:4443", "app_key": "k", "app_id": 7, "unknown": 1})";
    client_settings s;
    ASSERT_TRUE(load_client_settings(name, s));
    EXPECT_EQ(s.api_host, "https://127.0.0.1:4443");
    EXPECT_EQ(s.app_key, "k");
    EXPECT_EQ(s.app_id, "");  // not a string: ignored
    EXPECT_EQ(s.ansi_code_page, "CP936");

    std::ofstream(name) << "{broken";
    client_settings t;
    EXPECT_FALSE(load_client_settings(name, t));
    EXPECT_FALSE(load_client_settings("/nonexistent/settings.json", t));
    std::remove(name);
}

// Settings that cannot reach the service are named in words: the file, and
// what it lacks or holds wrong.
TEST(Settings, NamesTheFileAndWhatKeepsItFromTheService) {
    char name[] = "/tmp/veltra_settings_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string path = name;
    struct row {
        const char* text;  // file content; nullptr: no file
        const char* expected;
    };
    const row rows[] = {
        {nullptr, "找不到服务设置文件 @，无法连接服务"},
        {"{broken", "服务设置文件 @ 不是有效的 JSON，无法连接服务"},
        {"{}", "服务设置文件 @ 缺少 api_host、app_id、app_key，无法连接服务"},
        {R"({"api_host": "https://h:1", "app_id": "7"})", "服务设置文件 @ 缺少 app_key，无法连接服务"},
        {R"({"api_host": "http://h:1", "app_id": "7", "app_key": "k"})",
         "服务设置文件 @ 的 api_host 不是 https 地址，无法连接服务"},
        {R"({"api_host": "https://h:1", "app_id": "7", "app_key": "k"})", ""},
    };
    for (const row& r : rows) {
        std::remove(name);
        if (r.text) std::ofstream(name) << r.text;
        client_settings s;
        const bool read = load_client_settings(path, s);
        std::string expected = r.expected;
        if (const auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, path);
        EXPECT_EQ(settings_problem(s, path, read), expected) << (r.text ? r.text : "no file");
    }
    std::remove(name);
}

// A settings file that is there but this user may not read (an install made
// for its owner only) is not called missing. Runs without root's rights over
// files (USER_RIGHTS): root reads anything.
TEST(Settings, TellsAFileItCannotReadFromAMissingOne) {
    char name[] = "/tmp/veltra_settings_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string folder = name;
    const std::string usable = R"({"api_host": "https://h:1", "app_id": "7", "app_key": "k"})";
    struct row {
        const char* what;
        const char* file;      // below the folder
        unsigned file_mode;    // 0: no such file
        unsigned folder_mode;  // of the folder that holds it
        bool others;           // another user's file (root gives it away)
        const char* expected;  // "@" stands for the path
    };
    const row rows[] = {
        {"missing", "settings.json", 0, 0755, false, "找不到服务设置文件 @，无法连接服务"},
        {"missing folder", "gone/settings.json", 0, 0755, false, "找不到服务设置文件 @，无法连接服务"},
        {"another user's, for its owner only", "settings.json", 0600, 0755, true,
         "无法读取服务设置文件 @，无法连接服务"},
        {"no read right", "settings.json", 0200, 0755, false, "无法读取服务设置文件 @，无法连接服务"},
        {"folder not searchable", "settings.json", 0644, 0600, false, "无法读取服务设置文件 @，无法连接服务"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.others && ::geteuid() != 0) continue;  // only root gives a file away
        const std::string path = folder + "/" + r.file;
        ::chmod(folder.c_str(), 0755);
        std::remove(path.c_str());
        if (r.file_mode) {
            std::ofstream(path) << usable;
            ASSERT_EQ(::chmod(path.c_str(), r.file_mode), 0);
            if (r.others) {
                ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
            }
        }
        ASSERT_EQ(::chmod(folder.c_str(), r.folder_mode), 0);
        client_settings s;
        const bool read = load_client_settings(path, s);
        if (r.file_mode && read) {
            ::chmod(folder.c_str(), 0755);
            std::remove(path.c_str());
            ::rmdir(name);
            GTEST_SKIP() << "the suite reads every file (root without USER_RIGHTS)";
        }
        std::string expected = r.expected;
        expected.replace(expected.find('@'), 1, path);
        EXPECT_FALSE(read);
        EXPECT_EQ(settings_problem(s, path, read), expected);
    }
    ::chmod(folder.c_str(), 0755);
    std::remove((folder + "/settings.json").c_str());
    ::rmdir(name);
}
