// Text helpers shared by every part of the client.
//
// Every text in memory is UTF-8 std::string. Where a count or a cut must be
// made in UTF-16 units (name widths, length limits) the UTF-16 helpers below
// do it. None of these functions throws: each returns its empty or zero result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// UTF-8 <-> UTF-16. Invalid input gives the empty text.
std::u16string utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::u16string_view text);
// UTF-16 / UTF-8 to the ANSI code page named by the setting "ansi_code_page"
// (CP936 by default). Characters the code page lacks become "?".
std::string wide_to_ansi(std::u16string_view text);
std::string utf8_to_ansi(std::string_view text);
// Same, with an explicit code page (iconv name).
std::string utf8_to_code_page(std::string_view text, const std::string& code_page);
// A copy of a null-terminated string; empty for null.
std::string make_wstring(const char* text);
// Number of UTF-16 units the UTF-8 text takes.
std::size_t utf16_length(std::string_view text);

// Keeps A-Z a-z 0-9 - _ . ~ (and the bytes of also_keep) and writes every
// other byte as %XX (upper case).
std::string url_encode(std::string_view text, std::string_view also_keep = {});
// The text as the windows' rich-text markup that shows it as it is, for text
// from outside (names, service messages) placed inside markup: "<" and "{" are
// doubled, and a doubled opener reads as the character itself.
std::string escape_markup(std::string_view text);

// Decimal numbers from and to text. Non-numeric input gives 0.
uint32_t wstring_to_uint(const std::string& text);
int64_t wstring_to_int64(const std::string& text);
uint64_t wstring_to_uint64(const std::string& text);
std::string int_to_wstring(int32_t value);
std::string int64_to_wstring(int64_t value);

// "0 B", "512.00 B", "1.50 KB" ... "1.00 TB"; counts of 1024 TB and more stay in TB.
std::string format_size(uint64_t bytes);
// Membership periods: "-" for 0, else whole days + 1 followed by "天".
std::string days_text(uint64_t milliseconds);
uint64_t days_text_to_seconds(const std::string& text);
// Local time as "YYYY-MM-DD hh:mm:ss".
std::string now_text();
std::string format_local_time(int64_t seconds_since_epoch);
// Reads the form written by now_text(); -1 when the text lacks its six parts.
int64_t parse_local_time(const std::string& text);
std::string get_current_year_text();

// Appends the non-empty pieces between delimiters and always the last piece;
// a text without the delimiter is appended whole; an empty text appends nothing.
void split_wstring(const std::string& text, char delimiter, std::vector<std::string>& out);
void trim_whitespace(std::string& text);
// UTF-16 units, where a unit of 256 or more counts twice.
std::size_t display_width(std::string_view text);
