#include "runtime/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

TEST(Settings, LoadsKnownKeysAndKeepsDefaults) {
    char name[] = "/tmp/veltra_settings_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(name) << R"({"api_host": "https://127.0.0.1:4443", "app_key": "k", "app_id": 7, "unknown": 1})";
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
