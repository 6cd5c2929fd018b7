#include "fetch_engine/fetch_engine.h"

namespace {

bool split_words(const std::string& cmdline, std::vector<std::string>& words) {
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (char c : cmdline) {
        if (c == '"') {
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
    if (quoted) return false;
    if (in_word) words.push_back(word);
    return true;
}

}  // namespace

bool parse_engine_command_line(const std::string& cmdline, std::vector<engine_option>& out) {
    out.clear();
    std::vector<std::string> words;
    if (!split_words(cmdline, words)) return false;
    for (const auto& word : words) {
        if (word == "-D") continue;
        if (word.size() < 3 || word.compare(0, 2, "--") != 0) return false;
        auto equals = word.find('=');
        if (equals == std::string::npos || equals == 2) return false;
        out.emplace_back(word.substr(2, equals - 2), word.substr(equals + 1));
    }
    return true;
}
