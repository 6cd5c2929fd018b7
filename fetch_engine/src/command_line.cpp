/*
 * Turns the client's aria2-style command line into name/value options and screens them against
 * options the engine refuses. quote_engine_value is the inverse of the quoting rules in
 * split_words, so any value it quotes parses back unchanged.
 */
#include "fetch_engine/fetch_engine.h"

namespace {

// Inside double quotes a backslash takes the next quote or backslash as it is,
// so any value the client quotes comes back exactly; elsewhere it is plain.
bool split_words(const std::string& cmdline, std::vector<std::string>& words) {
    std::string word;
    // in_word is set by a quote as well, so an empty pair "" still yields an empty word. For
    // example, a "" b gives three words.
    bool in_word = false;
    bool quoted = false;
    for (size_t i = 0; i < cmdline.size(); ++i) {
        const char c = cmdline[i];
        // For example, "x\"y" gives the word x"y. Outside quotes, a\b stays a\b.
        if (quoted && c == '\\' && i + 1 < cmdline.size() &&
            (cmdline[i + 1] == '"' || cmdline[i + 1] == '\\')) {
            word += cmdline[++i];
        } else if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (c == ' ' && !quoted) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    // An unclosed quote rejects the whole line.
    if (quoted) return false;
    if (in_word) words.push_back(word);
    return true;
}

}  // namespace

std::string quote_engine_value(const std::string& value) {
    // For example, a"b becomes "a\"b".
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool parse_engine_command_line(const std::string& cmdline, std::vector<engine_option>& out) {
    out.clear();
    std::vector<std::string> words;
    if (!split_words(cmdline, words)) return false;
    for (const auto& word : words) {
        if (word == "-D") continue;
        // A word needs "--" plus at least one more character. An '=' at position 2 would leave the
        // name empty. The value may be empty: "--x=" gives ("x", "").
        if (word.size() < 3 || word.compare(0, 2, "--") != 0) return false;
        auto equals = word.find('=');
        if (equals == std::string::npos || equals == 2) return false;
        // Duplicate names are all kept, in their order on the line.
        out.emplace_back(word.substr(2, equals - 2), word.substr(equals + 1));
    }
    return true;
}

// Returns the first offending option in list order. The rpc options pass only with the exact value
// "false", and check-certificate only with the exact value "true", so "TRUE" is refused.
std::string refused_engine_option(const std::vector<engine_option>& options) {
    static const char* const hooks[] = {"on-download-start", "on-download-pause",
                                        "on-download-stop",  "on-download-complete",
                                        "on-download-error", "on-bt-download-complete"};
    // The engine's own guard against plain http (see fetch_engine.cpp) must
    // not be replaced or bypassed.
    static const char* const kept[] = {"http-proxy", "ftp-proxy", "no-proxy"};
    for (const auto& [name, value] : options) {
        for (const char* hook : hooks)
            if (name == hook) return name;
        for (const char* own : kept)
            if (name == own) return name;
        if ((name == "rpc-listen-all" || name == "rpc-allow-origin-all") && value != "false") return name;
        if (name == "check-certificate" && value != "true") return name;
    }
    return {};
}
