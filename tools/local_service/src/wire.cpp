/*
 * Text helpers for the wire format: percent decoding and encoding, splitting a form or query into
 * key-value pairs, checking that a raw form is strictly encoded, and lookup by key. It also gives
 * lowercase hex MD5 digests, random hex and digit codes from OpenSSL's generator, and strict
 * decimal parsing. Pair lists keep wire order and duplicates, so callers can check key order.
 */
#include "wire.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <vector>

namespace local_service {

namespace {

// Value of one hex digit in either case; -1 marks anything else as a broken escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// '+' becomes a space and %XX one byte; false on a '%' without two hex digits after it, such as
// "%4" at the end or "%zz", leaving out partly filled.
bool url_decode(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            if (i + 2 >= text.size()) return false;
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

// Keeps letters, digits, '-', '.', '_' and '~' and writes every other byte as %XX in upper case,
// so "a b=" becomes "a%20b%3D".
std::string percent_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c / 16]);
            out.push_back(digits[c % 16]);
        }
    }
    return out;
}

// Splits on '&', then on each piece's first '=', so "a=1=2&&b" gives (a, "1=2") and (b, ""): empty
// pieces are skipped and a piece without '=' has an empty value. An empty text gives no pairs and
// true.
bool parse_form(std::string_view text, pair_list& out, std::string& error) {
    out.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            std::size_t eq = piece.find('=');
            std::string key, value;
            std::string_view raw_key = eq == std::string_view::npos ? piece : piece.substr(0, eq);
            std::string_view raw_value =
                eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            if (!url_decode(raw_key, key) || !url_decode(raw_value, value)) {
                error = "broken percent escape in \"" + std::string(piece) + "\"";
                return false;
            }
            out.emplace_back(std::move(key), std::move(value));
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return true;
}

// Stricter than parse_form: besides '&' and each key's '=', only unreserved characters and %XX
// escapes pass, so a raw space, '+' or second '=' in a value fails, naming the byte and its
// offset.
bool strictly_encoded(std::string_view text, std::string& error) {
    bool in_value = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&') {
            in_value = false;
        } else if (c == '=' && !in_value) {
            in_value = true;
        } else if (c == '%') {
            if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0) {
                error = "broken percent escape at " + std::to_string(i);
                return false;
            }
            i += 2;
        } else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~')) {
            static const char hex[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            error = std::string("a character that must be encoded is sent raw: %") + hex[byte >> 4] +
                    hex[byte & 15] + " at " + std::to_string(i);
            return false;
        }
    }
    return true;
}

// First pair with that key, or null; the pointer stays valid only while the list is unchanged.
const std::string* find_pair(const pair_list& pairs, std::string_view key) {
    for (const auto& p : pairs)
        if (p.first == key) return &p.second;
    return nullptr;
}

namespace {

std::string hex_of(const unsigned char* digest, unsigned int length) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return hex_of(digest, length);
}

std::string finish_hex_digest(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    return hex_of(digest, length);
}

std::string md5_file_hex(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return {};
    // Reads 1 MiB at a time; the last short read sets eof and ends the loop, and bad() tells a
    // read failure apart.
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0)
            EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return {};
    return finish_hex_digest(ctx.get());
}

// Two hex characters per random byte, so 16 bytes give 32 characters.
std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

std::string random_digits(std::size_t count) {
    std::string raw(count, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(count));
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        // The first digit is 1 to 9, so the code keeps all count digits when read as a number.
        out.push_back(static_cast<char>(i == 0 ? '1' + c % 9 : '0' + c % 10));
    }
    return out;
}

bool is_decimal(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Takes an optional leading '-' but no '+' or spaces; all text must be used and the value must
// fit, so "12a" and "99999999999999999999" give false.
bool parse_int64(std::string_view text, int64_t& out) {
    if (text.empty()) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace local_service
