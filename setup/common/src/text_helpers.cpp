/*
 * Converts text between the fixed ANSI code page, UTF-8 and UTF-16 through iconv, and adds
 * trimming, splitting, URL encoding, file and printf-style helpers. Each conversion goes through
 * UTF-16LE bytes, which wide_of and from_wide pack into and out of char16_t. The
 * optional-returning converters are the base. The bool overloads leave their output untouched on
 * failure, and the value overloads return an empty string on failure.
 */
#include "setup/text_helpers.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Converts in one iconv call into a buffer of four times the input plus 16 bytes. For a 3-byte
// input that is 28 bytes. There is no retry, so output that would not fit, an invalid sequence or
// an incomplete sequence all give nullopt.
std::optional<std::string> convert(const char* to, const char* from, std::string_view in) {
    iconv_t cd = ::iconv_open(to, from);
    // iconv_open reports an unknown charset pair with (iconv_t)-1.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    const std::size_t r = ::iconv(cd, &src, &src_left, &dst, &dst_left);
    ::iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return std::nullopt;
    // Only the bytes iconv actually wrote are kept.
    out.resize(out.size() - dst_left);
    return out;
}

// Pairs bytes as little-endian units, so 0x41 0x00 becomes u'A'. An odd trailing byte is dropped.
std::u16string wide_of(const std::string& bytes) {
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return out;
}

std::optional<std::u16string> to_wide(const char* from, std::string_view text) {
    auto r = convert("UTF-16LE", from, text);
    if (!r) return std::nullopt;
    return wide_of(*r);
}

std::optional<std::string> from_wide(const char* to, std::u16string_view text) {
    std::string le;
    for (char16_t c : text) {
        // Low byte first, then high byte, so convert can read the buffer as UTF-16LE.
        le.push_back(static_cast<char>(c & 0xff));
        le.push_back(static_cast<char>(c >> 8));
    }
    return convert(to, "UTF-16LE", le);
}

// Copies into out only when the optional holds a value, so on failure out keeps what it had.
template <class Opt, class Out>
bool assign(const Opt& value, Out& out) {
    if (!value) return false;
    out = *value;
    return true;
}

}  // namespace

const char* GetAnsiCodePage() {
    return "CP936";
}

std::optional<std::u16string> AnsiToWide(std::string_view text) {
    return to_wide(GetAnsiCodePage(), text);
}
std::optional<std::string> WideToAnsi(std::u16string_view text) {
    return from_wide(GetAnsiCodePage(), text);
}
std::optional<std::u16string> Utf8ToWide(std::string_view text) {
    return to_wide("UTF-8", text);
}
std::optional<std::string> WideToUtf8(std::u16string_view text) {
    return from_wide("UTF-8", text);
}
std::optional<std::string> Utf8ToAnsi(std::string_view text) {
    // Goes through UTF-16; a failure in either step gives nullopt.
    auto wide = Utf8ToWide(text);
    return wide ? WideToAnsi(*wide) : std::nullopt;
}
std::optional<std::string> AnsiToUtf8(std::string_view text) {
    auto wide = AnsiToWide(text);
    return wide ? WideToUtf8(*wide) : std::nullopt;
}

// A null pointer gives nullopt, which keeps it distinct from an empty string.
std::optional<std::u16string> DuplicateStringW(const char16_t* text) {
    if (!text) return std::nullopt;
    return std::u16string(text);
}
std::optional<std::string> DuplicateStringA(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

void TrimLeft(std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    text.erase(0, i);
}
void TrimRight(std::string& text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
}
void Trim(std::string& text) {
    TrimRight(text);
    TrimLeft(text);
}

// Removes only U+0020; tabs and other spaces stay.
std::u16string RemoveSpaces(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text)
        if (c != u' ') out.push_back(c);
    return out;
}

// Appends to out without clearing it. Either ' or " opens a quote, and only the same character
// closes it. Quote characters themselves are dropped, and separators inside quotes are kept as
// text. A quote in mid-word joins the word: ab"c d"e with separators " " gives one piece, "abc
// de". Empty pieces are never added, so "a,,b" gives two pieces. Returns false when a quote is
// still open, but the pieces read so far are still appended.
bool SplitQuoted(std::u16string_view text, std::u16string_view separators, std::vector<std::u16string>& out) {
    std::u16string piece;
    char16_t quote = 0;
    auto is_quote = [](char16_t c) { return c == u'"' || c == u'\''; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A backslash escapes only a quote character and needs a character after it. A trailing
        // backslash, or one before any other character, is kept as it is.
        const bool escaped_next = c == u'\\' && i + 1 < text.size();
        if (quote == 0) {
            // Outside quotes, a backslash escapes either kind of quote. Inside, it escapes only
            // the quote that is open.
            if (escaped_next && is_quote(text[i + 1])) {
                piece.push_back(text[++i]);
            } else if (is_quote(c)) {
                quote = c;
            } else if (separators.find(c) != std::u16string_view::npos) {
                if (!piece.empty()) out.push_back(std::move(piece));
                piece.clear();
            } else {
                piece.push_back(c);
            }
        } else if (escaped_next && text[i + 1] == quote) {
            piece.push_back(text[++i]);
        } else if (c == quote) {
            quote = 0;
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    return quote == 0;
}

std::string WStringToString(std::u16string_view text) {
    // A failed conversion gives an empty string, which looks the same as an empty input.
    return WideToAnsi(text).value_or(std::string());
}
std::u16string StringToWString(std::string_view text) {
    return AnsiToWide(text).value_or(std::u16string());
}
// Converts to UTF-8.
std::string WideToNarrowFileApis(std::u16string_view text) {
    return WideToUtf8(text).value_or(std::string());
}

bool WideToAnsiString(std::u16string_view text, std::string& out) {
    return assign(WideToAnsi(text), out);
}
bool AnsiToWideString(std::string_view text, std::u16string& out) {
    return assign(AnsiToWide(text), out);
}
bool WideToUtf8String(std::u16string_view text, std::string& out) {
    return assign(WideToUtf8(text), out);
}
bool Utf8ToWideString(std::string_view text, std::u16string& out) {
    return assign(Utf8ToWide(text), out);
}
bool AnsiToUtf8String(std::string_view text, std::string& out) {
    return assign(AnsiToUtf8(text), out);
}
bool Utf8ToAnsiString(std::string_view text, std::string& out) {
    return assign(Utf8ToAnsi(text), out);
}
std::string WideToAnsiString(std::u16string_view text) {
    return WideToAnsi(text).value_or(std::string());
}
std::u16string AnsiToWideString(std::string_view text) {
    return AnsiToWide(text).value_or(std::u16string());
}
std::string WideToUtf8String(std::u16string_view text) {
    return WideToUtf8(text).value_or(std::string());
}
std::u16string Utf8ToWideString(std::string_view text) {
    return Utf8ToWide(text).value_or(std::u16string());
}
std::string AnsiToUtf8String(std::string_view text) {
    return AnsiToUtf8(text).value_or(std::string());
}
std::string Utf8ToAnsiString(std::string_view text) {
    return Utf8ToAnsi(text).value_or(std::string());
}

// Expects 0 to 15 and gives uppercase digits, so 11 gives 'B'.
char ToHexDigit(int value) {
    return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}
// Returns -1 for any character that is not a hex digit, which lets UrlDecode leave such a '%'
// alone.
int FromHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes bytes as they are, with no charset conversion. Letters, digits and "-_.~" stay, a space
// becomes '+', and every other byte becomes %XX. For example "a b/" becomes "a+b%2F".
std::string UrlEncodeString(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(ToHexDigit(c >> 4));
            out.push_back(ToHexDigit(c & 15));
        }
    }
    return out;
}

// Converts ANSI to UTF-8 first; a failed conversion encodes an empty string. '/' and ':' are also
// kept here. Output stops at a whole piece, so a %XX is never split, and the buffer is always
// terminated. It returns true even when it truncates. With size 3 and "a b", 'a' and '+' fit and
// 'b' would need 4 bytes, so the result is "a+".
bool UrlEncodeToBuffer(std::string_view ansi_text, char* buffer, std::size_t size, bool upper_case) {
    if (!buffer || size < 1) return false;
    const std::string utf8 = AnsiToUtf8(ansi_text).value_or(std::string());
    const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    std::size_t used = 0;
    for (unsigned char c : utf8) {
        char piece[4] = {};
        if (std::isalnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '~') {
            piece[0] = static_cast<char>(c);
        } else if (c == ' ') {
            piece[0] = '+';
        } else {
            piece[0] = '%';
            piece[1] = digits[c >> 4];
            piece[2] = digits[c & 15];
        }
        // piece is zero-filled, so its length is 1 for a kept character or '+', and 3 for a %XX.
        const std::size_t len = std::char_traits<char>::length(piece);
        if (used + len + 1 > size) break;
        for (std::size_t i = 0; i < len; ++i) buffer[used++] = piece[i];
    }
    buffer[used] = '\0';
    return true;
}

std::string UrlDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && FromHexDigit(text[i + 1]) >= 0 &&
                   FromHexDigit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(FromHexDigit(text[i + 1]) * 16 + FromHexDigit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Appends to out rather than replacing it. Only a bad stream counts as failure.
bool ReadFileToString(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    out += ss.str();
    return true;
}

bool WriteStringToFile(const std::string& path, std::string_view text, bool append) {
    // Either appends or truncates, and writes bytes unchanged in binary mode.
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Reflects the stream state after the write, before the stream is flushed and closed.
    return static_cast<bool>(out);
}

namespace {
// Starts with twice the format's length plus one, then retries at the size vsnprintf reports. For
// "%s" with "hello world", the buffer starts at 5 bytes. n is 11, so the buffer grows to 12, the
// second pass fits, and it is cut to 11. A negative n gives an empty string.
std::string vformat(const char* format, va_list args) {
    std::string out(std::char_traits<char>::length(format) * 2 + 1, '\0');
    while (true) {
        va_list copy;
        // Each vsnprintf consumes the argument list, so every attempt works on a fresh copy.
        va_copy(copy, args);
        const int n = std::vsnprintf(out.data(), out.size(), format, copy);
        va_end(copy);
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < out.size()) {
            out.resize(static_cast<std::size_t>(n));
            return out;
        }
        out.resize(static_cast<std::size_t>(n) + 1);
    }
}
}  // namespace

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformat(format, args);
    va_end(args);
    return out;
}

std::u16string FormatWString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformat(format, args);
    va_end(args);
    // The formatted bytes are read as UTF-8. Invalid UTF-8 gives an empty string.
    return Utf8ToWide(out).value_or(std::u16string());
}

namespace {

// Hands each piece of text between delimiters to take, in order, with last
// set for the rest after the last delimiter (the whole text when the
// delimiter is empty).
template <class Take>
void for_each_piece(std::string_view text, std::string_view delimiter, Take take) {
    if (delimiter.empty()) return take(text, true);
    std::size_t start = 0;
    // The search resumes just past each delimiter, so adjacent delimiters yield empty pieces.
    // "a,,b" with "," gives "a", "" and then "b" as last.
    for (auto pos = text.find(delimiter); pos != std::string_view::npos; pos = text.find(delimiter, start)) {
        take(text.substr(start, pos - start), false);
        start = pos + delimiter.size();
    }
    take(text.substr(start), true);
}

}  // namespace

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter) {
    std::vector<std::string> out;
    for_each_piece(text, delimiter, [&](std::string_view piece, bool) {
        // Empty pieces are dropped, so "a,,b" gives two strings.
        if (!piece.empty()) out.emplace_back(piece);
    });
    return out;
}

// Pieces before the last delimiter are trimmed, and pieces left empty are dropped. "a , b " with
// "," gives "a" and " b ".
std::vector<std::string> SplitAndTrim(std::string_view text, std::string_view delimiter) {
    std::vector<std::string> out;
    for_each_piece(text, delimiter, [&](std::string_view piece, bool last) {
        std::string kept(piece);
        // The rest after the last delimiter is kept as it stands.
        if (!last) Trim(kept);
        if (!kept.empty()) out.push_back(std::move(kept));
    });
    return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    // An empty text or an empty suffix gives false, so no string ends with "".
    return !text.empty() && !suffix.empty() && suffix.size() <= text.size() &&
           text.substr(text.size() - suffix.size()) == suffix;
}
bool EndsWith(std::u16string_view text, std::u16string_view suffix) {
    return !text.empty() && !suffix.empty() && suffix.size() <= text.size() &&
           text.substr(text.size() - suffix.size()) == suffix;
}
