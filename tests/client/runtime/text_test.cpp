/*
 * Tests the text helpers through boundary cases: conversions between UTF-8, UTF-16 and named code
 * pages, URL encoding, saturating number parsing, and the formats for sizes, days and local times.
 * Other cases cover splitting into a list the caller already holds, trimming, and a display width
 * counted in UTF-16 units. Malformed input is expected to give an empty result rather than a
 * partial one. The time test sets TZ for the process, so the local times it expects hold only
 * under that zone.
 */
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Utf, RoundTripsAcrossPlanes) {
    // The first three characters take one UTF-16 unit each, the four-byte sequence takes two and
    // the final letter one: 6 units in all.
    const std::string text = "a中€\xF0\x9F\x98\x80z";  // includes a surrogate pair
    const std::u16string wide = utf8_to_wide(text);
    EXPECT_EQ(wide.size(), 6u);
    EXPECT_EQ(wide_to_utf8(wide), text);
    EXPECT_EQ(utf16_length(text), 6u);
}

TEST(Utf, MalformedInputGivesEmpty) {
    // A single bad sequence anywhere empties the whole result instead of being replaced.
    EXPECT_EQ(utf8_to_wide("ab\xE4\xB8"), u"");              // cut sequence
    EXPECT_EQ(utf8_to_wide("\xC0\xAF"), u"");                // overlong "/"
    EXPECT_EQ(wide_to_utf8(std::u16string(1, 0xD800)), "");  // lone surrogate
    EXPECT_EQ(utf8_to_wide(""), u"");
}

TEST(Ansi, ConvertsToCodePageAndMarksUnmappable) {
    EXPECT_EQ(utf8_to_code_page("中a", "CP936"),
              "\xD6\xD0"
              "a");
    // A character the code page lacks becomes "?"; an unknown code page gives an empty result.
    EXPECT_EQ(utf8_to_code_page("é", "ASCII"), "?");
    EXPECT_EQ(utf8_to_code_page("", "CP936"), "");
    EXPECT_EQ(utf8_to_code_page("x", "NO-SUCH-CODEPAGE"), "");
}

// Letters, digits and ~-_. stay as they are; every other byte becomes % followed by two upper-case
// hex digits.
TEST(UrlEncode, KeepsUnreservedAndEscapesTheRest) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a b", "a%20b"}, {"~-_.", "~-_."},         {"中", "%E4%B8%AD"},
        {"a/b", "a%2Fb"}, {"=&+%", "%3D%26%2B%25"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(url_encode(c.in), c.out) << c.in;
    // A file address keeps its slashes; a quote cannot end the D-Bus string it sits in.
    EXPECT_EQ(url_encode("/home/u/报告 1's.pdf", "/"), "/home/u/%E6%8A%A5%E5%91%8A%201%27s.pdf");
}

TEST(Numbers, ParseAndWrite) {
    EXPECT_EQ(wstring_to_uint("42abc"), 42u);
    EXPECT_EQ(wstring_to_uint(""), 0u);
    EXPECT_EQ(wstring_to_uint("x"), 0u);
    // Leading spaces are skipped and parsing stops at the first non-digit, so "42abc" gives 42 and
    // text with no digits gives 0.
    EXPECT_EQ(wstring_to_uint(" 7"), 7u);
    EXPECT_EQ(wstring_to_uint("4294967295"), 4294967295u);
    EXPECT_EQ(wstring_to_uint("4294967296"), 4294967295u);  // saturates, never wraps to 0
    EXPECT_EQ(wstring_to_uint("99999999999999999999999"), 4294967295u);
    EXPECT_EQ(wstring_to_uint("-1"), 4294967295u);  // negated in 32 bits
    EXPECT_EQ(wstring_to_int64("-9000000000"), -9000000000LL);
    EXPECT_EQ(wstring_to_uint64("18446744073709551615"), 18446744073709551615ULL);
    EXPECT_EQ(int_to_wstring(-7), "-7");
    EXPECT_EQ(int64_to_wstring(1099511627776LL), "1099511627776");
}

// Below 1024 a size keeps the unit B, with two decimals except for zero; each step divides by 1024
// up to TB, the largest unit, so 2^51 bytes print as 2048.00 TB.
TEST(FormatSize, UnitsAndTwoDecimals) {
    const struct {
        uint64_t in;
        const char* out;
    } cases[] = {
        {0, "0 B"},
        {512, "512.00 B"},
        {1023, "1023.00 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048576, "1.00 MB"},
        {1099511627776ULL, "1.00 TB"},
        {1099511627776ULL * 2048, "2048.00 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.in), c.out) << c.in;
}

TEST(Days, TextAndSeconds) {
    EXPECT_EQ(days_text(0), "-");
    EXPECT_EQ(days_text(1), "1天");
    EXPECT_EQ(days_text(86400000), "2天");
    // Three days convert at 86400 seconds each to 259200; the "-" written for zero reads back as
    // 0.
    EXPECT_EQ(days_text_to_seconds("3天"), 259200u);
    EXPECT_EQ(days_text_to_seconds("-"), 0u);
}

TEST(LocalTime, FormatAndParseRoundTrip) {
    // Asia/Shanghai is UTC+8, so time 0 prints as 08:00 and that text parses back to 0.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    EXPECT_EQ(format_local_time(0), "1970-01-01 08:00:00");
    EXPECT_EQ(parse_local_time("1970-01-01 08:00:00"), 0);
    const std::string now = now_text();
    ASSERT_EQ(now.size(), 19u);
    EXPECT_EQ(format_local_time(parse_local_time(now)), now);
    // Anything other than the full 19-character date and time form parses to -1.
    EXPECT_EQ(parse_local_time("2024-01-01"), -1);
    EXPECT_EQ(parse_local_time(""), -1);
    EXPECT_EQ(get_current_year_text(), now.substr(0, 4));
}

// Each case starts from a list holding "kept" to show results are appended; per the cases,
// separators in a row count as one, a leading one gives no piece, and a trailing one gives one
// empty piece.
TEST(Split, PiecesAsTheListsExpect) {
    const struct {
        const char* in;
        std::vector<std::string> out;
    } cases[] = {
        {"", {}}, {"abc", {"abc"}}, {"a,,b,", {"a", "b", ""}}, {",a", {"a"}}, {"a,b", {"a", "b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out{"kept"};
        split_wstring(c.in, ',', out);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.out.begin(), c.out.end());
        EXPECT_EQ(out, expected) << c.in;
    }
}

// All six C whitespace characters go from both ends while the inner space stays; an all-blank text
// becomes empty.
TEST(Trim, RemovesAllWhitespaceKinds) {
    std::string s = " \t\r\n\v\fa b\f\v\n";
    trim_whitespace(s);
    EXPECT_EQ(s, "a b");
    std::string blank = " \t ";
    trim_whitespace(blank);
    EXPECT_EQ(blank, "");
}

// Width counts UTF-16 units, two for each unit at 256 or above: é counts 1, each Chinese character
// 2, and the four-byte sequence is two units for 4.
TEST(DisplayWidth, WideUnitsCountTwice) {
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("é"), 1u);  // U+00E9 is below 256
    EXPECT_EQ(display_width("中文"), 4u);
    EXPECT_EQ(display_width("\xF0\x9F\x98\x80"), 4u);  // two UTF-16 units
}
