#include "runtime/settings.h"

#include <gtest/gtest.h>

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
