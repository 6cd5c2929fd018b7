// The debug logger and the text helpers.
#include <gtest/gtest.h>

#include <mutex>

#include "setup/debug_log.h"
#include "setup/text_helpers.h"

namespace {
// The mutex guards g_lines against the sink being called from another thread.
std::mutex g_lines_mutex;
std::vector<std::string> g_lines;
void capture(const char* text) {
    std::lock_guard guard(g_lines_mutex);
    g_lines.push_back(text);
}
}  // namespace

TEST(debug_log, hex_dump_lines) {
    // Every line goes to the debugger output on its own.
    auto dump = [](const std::string& bytes) {
        {
            std::lock_guard guard(g_lines_mutex);
            g_lines.clear();
        }
        set_debug_sink(capture);
        // The returned count of lines must equal the number of sink calls, proving each line is
        // sent separately.
        const unsigned lines = HexDumpToDebugger(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        // The sink is reset before the lines are checked, so later logging does not land in
        // g_lines.
        set_debug_sink(nullptr);
        std::lock_guard guard(g_lines_mutex);
        EXPECT_EQ(lines, g_lines.size());
        return g_lines;
    };
    std::string twenty;
    // Twenty bytes give one full line of 16 and a line of 4; byte 0x05 is unprintable and shows as
    // '.', and both columns gain a space after the eighth byte.
    for (int i = 0; i < 20; ++i) twenty.push_back(static_cast<char>('A' + i));
    twenty[1] = '\x05';
    EXPECT_EQ(dump(twenty),
              (std::vector<std::string>{
                  "0000: 41 05 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50 ; A.CDEFGH IJKLMNOP\n",
                  "0010: 51 52 53 54                                      ; QRST             \n"}));
    // Empty input still yields one padded line: 49 spaces are 16 × 3 hex columns plus the middle
    // gap, and 17 are 16 characters plus the gap.
    EXPECT_EQ(dump(""), (std::vector<std::string>{"0000: " + std::string(49, ' ') + "; " +
                                                  std::string(17, ' ') + "\n"}));
    // 65537 bytes make 4096 full lines plus one with a single byte, 4097 in all; past 0xFFFF
    // offsets widen to eight digits, on the first line too.
    const auto big = dump(std::string(65537, '\xff'));
    ASSERT_EQ(big.size(), 4097u);
    EXPECT_EQ(big.front().substr(0, 10), "00000000: ");
    {
        std::lock_guard guard(g_lines_mutex);
        g_lines.clear();
    }
    set_debug_sink(capture);
    // A 5000-character message arrives cut to a single line of 4095 characters.
    DbgPrintA("%s", std::string(5000, 'x').c_str());
    set_debug_sink(nullptr);
    {
        std::lock_guard guard(g_lines_mutex);
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines.back().size(), 4095u);
    }

    std::size_t size = 0;
    // Size query rules: a null buffer with a null size is EINVAL, a null buffer with a size
    // returns the size needed, and a too-small buffer gives ERANGE and leaves the size as passed.
    EXPECT_EQ(GetSystemErrorText(2, nullptr, nullptr), static_cast<unsigned>(EINVAL));
    EXPECT_EQ(GetSystemErrorText(2, nullptr, &size), 0u);
    std::string text(size, '\0');
    std::size_t small = 2;
    EXPECT_EQ(GetSystemErrorText(2, text.data(), &small), static_cast<unsigned>(ERANGE));
    EXPECT_EQ(small, 2u);
    EXPECT_EQ(GetSystemErrorText(2, text.data(), &size), 0u);
    EXPECT_STREQ(text.c_str(), "No such file or directory");
}

TEST(debug_log, log_lines_end_with_one_newline) {
    testing::internal::CaptureStdout();
    // A format that already ends in a newline gets none added, while LogLineW adds one; each line
    // carries " [pid] " and "] " before the text.
    LogLineA("already %d\n", 1);
    LogLineW("added");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] already 1\n"), std::string::npos);
    EXPECT_EQ(out.find("already 1\n\n"), std::string::npos);
    EXPECT_NE(out.find("] added\n"), std::string::npos);
    EXPECT_NE(out.find(" [" + std::to_string(::getpid()) + "] "), std::string::npos);
}

TEST(text_helpers, conversions) {
    std::string ansi = "kept";
    // Empty input succeeds and clears the earlier "kept".
    EXPECT_TRUE(WideToAnsiString(u"", ansi));
    EXPECT_EQ(ansi, "");
    EXPECT_TRUE(WideToAnsiString(u"中文", ansi));
    EXPECT_EQ(ansi, "\xD6\xD0\xCE\xC4");  // CP936
    EXPECT_EQ(AnsiToUtf8String("\xD6\xD0\xCE\xC4"), "中文");
    EXPECT_EQ(Utf8ToWideString("a中"), u"a中");
    std::string untouched = "same";
    // A failed conversion leaves the output untouched.
    EXPECT_FALSE(Utf8ToAnsiString("\xff\xfe", untouched));
    EXPECT_EQ(untouched, "same");
    EXPECT_FALSE(DuplicateStringA(nullptr));
}

TEST(text_helpers, splitting_trimming_and_url_coding) {
    std::vector<std::u16string> pieces;
    // Either quote kind keeps separators inside one piece, a backslash escapes a quote, and runs
    // of separators give no empty pieces.
    EXPECT_TRUE(SplitQuoted(u"a \"b c\" 'd\\'e' \\\"f,,g", u" ,", pieces));
    EXPECT_EQ(pieces, (std::vector<std::u16string>{u"a", u"b c", u"d'e", u"\"f", u"g"}));
    pieces.clear();
    // An unclosed quote fails.
    EXPECT_FALSE(SplitQuoted(u"open \"quote", u" ", pieces));

    EXPECT_EQ(SplitString("a::b::::c", "::"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(SplitAndTrim(" a , ,b , c ", ","), (std::vector<std::string>{"a", "b", " c "}));
    std::string padded = " \t x y \n";
    Trim(padded);
    EXPECT_EQ(padded, "x y");
    EXPECT_EQ(RemoveSpaces(u" a b "), u"ab");
    EXPECT_TRUE(EndsWith("Veltra_Cloud.exe", ".exe"));
    // An empty suffix does not count as a match.
    EXPECT_FALSE(EndsWith("", ""));
    EXPECT_FALSE(EndsWith(u"a", u"ab"));

    // Space becomes '+', '/' is encoded, '~' is kept and UTF-8 bytes become uppercase %XX;
    // decoding takes lowercase hex and keeps a lone trailing '%'.
    EXPECT_EQ(UrlEncodeString("a b/中~"), "a+b%2F%E4%B8%AD~");
    EXPECT_EQ(UrlDecode("a+b%2F%e4%b8%ad%"), "a b/中%");
    char buffer[8];
    // With false the '/' stays; eight bytes hold "a/b+c" and its NUL, the next %XX no longer fits,
    // and encoding stops yet reports success.
    EXPECT_TRUE(UrlEncodeToBuffer("a/b c\xD6\xD0", buffer, sizeof buffer, false));
    EXPECT_STREQ(buffer, "a/b+c");  // the next "%e4" no longer fits
    EXPECT_FALSE(UrlEncodeToBuffer("a", nullptr, 4, true));
    EXPECT_EQ(ToHexDigit(11), 'B');
    EXPECT_EQ(FromHexDigit('b'), 11);
    // Output longer than the 100 characters of its argument comes back whole.
    EXPECT_EQ(FormatString("%s-%d", std::string(100, 'x').c_str(), 7), std::string(100, 'x') + "-7");
}
