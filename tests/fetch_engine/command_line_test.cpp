#include "fetch_engine/fetch_engine.h"

#include <gtest/gtest.h>

TEST(EngineCommandLine, ReadsOptionsAndDropsDaemonSwitch) {
    std::vector<engine_option> options;
    ASSERT_TRUE(parse_engine_command_line(
        "--input-file=\"./orlo.session\" --save-session=\"./my dir/orlo.session\" --rpc-listen-port=16800 "
        "--user-agent=curl/ABC  --all-proxy=http://p:8080 -D",
        options));
    std::vector<engine_option> expected = {{"input-file", "./orlo.session"},
                                           {"save-session", "./my dir/orlo.session"},
                                           {"rpc-listen-port", "16800"},
                                           {"user-agent", "curl/ABC"},
                                           {"all-proxy", "http://p:8080"}};
    EXPECT_EQ(options, expected);
}

TEST(EngineCommandLine, RefusesWordsThatAreNoOptions) {
    std::vector<engine_option> options;
    for (const char* bad : {"--enable-rpc", "https://example.com/x", "--=x", "--dir=\"/tmp", "-x"})
        EXPECT_FALSE(parse_engine_command_line(bad, options)) << bad;
    EXPECT_TRUE(parse_engine_command_line("", options));
    EXPECT_TRUE(options.empty());
}
