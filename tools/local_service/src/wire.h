// What travels on the wire: form bodies, query texts, digests and random ids.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace local_service {

using pair_list = std::vector<std::pair<std::string, std::string>>;

// Decodes %XX and "+" (a blank in form bodies). False on a broken escape.
bool url_decode(std::string_view text, std::string& out);

// Percent-encodes every byte but the unreserved ones (letters, digits, "-",
// ".", "_", "~"), with upper-case hex digits: how clients encode form values.
// The service keeps its own so that a fault in the client's encoder shows up
// as a signature mismatch rather than being mirrored here.
std::string percent_encode(std::string_view text);

// Splits an application/x-www-form-urlencoded text into decoded pairs in wire
// order. Empty pieces (a body that begins with "&") are skipped. False with a
// reason when a piece has a broken escape.
bool parse_form(std::string_view text, pair_list& out, std::string& error);

// Whether a form or query text is in the encoded form clients send: pairs
// split by "&", key and value by one "=", and every other character either
// unreserved (letters, digits, "-", ".", "_", "~") or a %XX escape. A raw
// blank, "+", ";", "/", a second "=", non-ASCII text... is refused with a reason.
bool strictly_encoded(std::string_view text, std::string& error);

// Value of the first pair with that key, or nullptr.
const std::string* find_pair(const pair_list& pairs, std::string_view key);

std::string md5_hex(std::string_view bytes);
// Ends a digest and gives it as lower-case hex.
std::string finish_hex_digest(EVP_MD_CTX* ctx);
// MD5 of a whole file; empty when it cannot be read.
std::string md5_file_hex(const std::string& path);
std::string random_hex(std::size_t bytes);
// A decimal id of the given number of digits, never starting with 0.
std::string random_digits(std::size_t count);

bool is_decimal(std::string_view text);
// Parses a signed decimal; false when the text is not one.
bool parse_int64(std::string_view text, int64_t& out);

}  // namespace local_service
