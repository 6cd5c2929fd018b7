/*
 * Tests the parser that turns an engine command line into ordered (name, value) pairs. Words of
 * the form --name=value are kept, quoted values come back without their quotes, and a trailing -D
 * is not returned; any other word makes the whole parse fail. The tests also check that
 * quote_engine_value output always parses back to the exact value as a single option. They check
 * that refused_engine_option returns the name of a forbidden option, or an empty string when none
 * is present.
 */
#include "fetch_engine/fetch_engine.h"

#include <gtest/gtest.h>

TEST(EngineCommandLine, ReadsOptionsAndDropsDaemonSwitch) {
    std::vector<engine_option> options;
    // Quoted values may hold spaces ("./my dir/..."), unquoted values may hold slashes and colons,
    // and two spaces between words are tolerated.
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
    // Each is refused: a name with no value, a bare URL, an empty name, an unclosed quote and an
    // unknown short switch.
    for (const char* bad : {"--enable-rpc", "https://example.com/x", "--=x", "--dir=\"/tmp", "-x"})
        EXPECT_FALSE(parse_engine_command_line(bad, options)) << bad;
    // An empty line parses successfully to no options at all.
    EXPECT_TRUE(parse_engine_command_line("", options));
    EXPECT_TRUE(options.empty());
}

TEST(EngineCommandLine, QuotedValuesComeBackExactlyAndNeverAddOptions) {
    // The values hold quotes, backslashes, an empty string and option-like text. Quoting must keep
    // each inside one all-proxy value, so text such as "--rpc-listen-all=true" never becomes an
    // option of its own.
    const std::string values[] = {"plain",
                                  "two words",
                                  "http://p:1 --rpc-listen-all=true --on-download-complete=/bin/sh",
                                  "a\"b",
                                  "ends with a quote\"",
                                  "back\\slash\\",
                                  "\\\"",
                                  "-D",
                                  ""};
    for (const auto& value : values) {
        std::vector<engine_option> options;
        ASSERT_TRUE(parse_engine_command_line("--all-proxy=" + quote_engine_value(value) + " -D", options))
            << value;
        std::vector<engine_option> expected = {{"all-proxy", value}};
        EXPECT_EQ(options, expected) << value;
    }
}

TEST(EngineCommandLine, RefusesHooksWideRpcUncheckedTlsAndItsOwnProxies) {
    struct refusal_case {
        engine_option option;
        bool refused;
    };
    // Download hooks are refused whatever their value. rpc-listen-all and rpc-allow-origin-all are
    // refused only when true, and check-certificate only when false. http-proxy, ftp-proxy and
    // no-proxy are refused while all-proxy and the port pass.
    const refusal_case cases[] = {
        {{"on-download-complete", "/bin/sh"}, true}, {{"on-download-start", ""}, true},
        {{"on-download-error", "x"}, true},          {{"on-download-stop", "x"}, true},
        {{"on-download-pause", "x"}, true},          {{"on-bt-download-complete", "x"}, true},
        {{"rpc-listen-all", "true"}, true},          {{"rpc-listen-all", "false"}, false},
        {{"rpc-allow-origin-all", "true"}, true},    {{"rpc-allow-origin-all", "false"}, false},
        {{"check-certificate", "false"}, true},      {{"check-certificate", "true"}, false},
        {{"http-proxy", "http://p:1"}, true},        {{"ftp-proxy", "http://p:1"}, true},
        {{"no-proxy", "example.com"}, true},         {{"all-proxy", "http://p:1"}, false},
        {{"rpc-listen-port", "6800"}, false},
    };
    for (const auto& c : cases) {
        // enable-rpc comes first, so the check must look past the first option. The expected
        // result is the refused option's name, or an empty string.
        std::vector<engine_option> options = {{"enable-rpc", "true"}, c.option};
        EXPECT_EQ(refused_engine_option(options), c.refused ? c.option.first : std::string())
            << c.option.first << "=" << c.option.second;
    }
}
