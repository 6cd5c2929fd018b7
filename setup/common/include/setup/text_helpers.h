// Text helpers of the uninstaller. Narrow texts are UTF-8 or the ANSI code page
// (CP936, as the client's password conversion); wide texts are UTF-16.
// Conversions answer nothing (or false) when the input cannot be converted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The iconv name of the ANSI code page.
const char* GetAnsiCodePage();

std::optional<std::u16string> AnsiToWide(std::string_view text);
std::optional<std::string> WideToAnsi(std::u16string_view text);
std::optional<std::u16string> Utf8ToWide(std::string_view text);
std::optional<std::string> WideToUtf8(std::u16string_view text);
std::optional<std::string> Utf8ToAnsi(std::string_view text);
std::optional<std::string> AnsiToUtf8(std::string_view text);

std::optional<std::u16string> DuplicateStringW(const char16_t* text);
std::optional<std::string> DuplicateStringA(const char* text);

void TrimLeft(std::string& text);
void TrimRight(std::string& text);
void Trim(std::string& text);
std::u16string RemoveSpaces(std::u16string_view text);
// Splits at any of `separators` outside quotes (" or '); false while a quote is left open.
bool SplitQuoted(std::u16string_view text, std::u16string_view separators, std::vector<std::u16string>& out);

std::string WStringToString(std::u16string_view text);
std::u16string StringToWString(std::string_view text);
// The file functions take UTF-8 on Linux.
std::string WideToNarrowFileApis(std::u16string_view text);

bool WideToAnsiString(std::u16string_view text, std::string& out);
bool AnsiToWideString(std::string_view text, std::u16string& out);
bool WideToUtf8String(std::u16string_view text, std::string& out);
bool Utf8ToWideString(std::string_view text, std::u16string& out);
bool AnsiToUtf8String(std::string_view text, std::string& out);
bool Utf8ToAnsiString(std::string_view text, std::string& out);
std::string WideToAnsiString(std::u16string_view text);
std::u16string AnsiToWideString(std::string_view text);
std::string WideToUtf8String(std::u16string_view text);
std::u16string Utf8ToWideString(std::string_view text);
std::string AnsiToUtf8String(std::string_view text);
std::string Utf8ToAnsiString(std::string_view text);

char ToHexDigit(int value);
int FromHexDigit(char c);
std::string UrlEncodeString(std::string_view text);
// ANSI text to UTF-8, percent-encoded into buffer[size]; stops before a
// character that no longer fits. False for a missing buffer or size below 1.
bool UrlEncodeToBuffer(std::string_view ansi_text, char* buffer, std::size_t size, bool upper_case);
std::string UrlDecode(std::string_view text);

bool ReadFileToString(const std::string& path, std::string& out);
bool WriteStringToFile(const std::string& path, std::string_view text, bool append);

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::u16string FormatWString(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter);
std::vector<std::string> SplitAndTrim(std::string_view text, std::string_view delimiter);
bool EndsWith(std::string_view text, std::string_view suffix);
bool EndsWith(std::u16string_view text, std::u16string_view suffix);
