// Search text typed by a user becomes an FTS5 query of quoted words: never SQL (it is a
// bound value) and never FTS syntax (every character is inside a quoted string).
#include <string>

#include "service/journal_store.h"

namespace vemira::journal {
namespace {

// What the index's tokenizer keeps as part of a word: ASCII letters and digits, and every
// character beyond ASCII (Persian letters and digits among them).
bool HoldsWordCharacter(const std::string& word) {
    for (const unsigned char c : word)
        if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return false;
}

}  // namespace

bool SearchQuery(const std::string& words, std::string& query, std::string& error) {
    query.clear();
    size_t start = 0;
    while (start < words.size()) {
        const size_t end = words.find_first_of(" \t\r\n", start);
        const std::string word = words.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? words.size() : end + 1;
        if (!HoldsWordCharacter(word)) continue;  // nothing the index could hold
        std::string quoted = "\"";
        for (const char c : word) {
            if (c == '"') quoted += '"';  // FTS5 writes a quote inside a string twice
            quoted += c;
        }
        quoted += "\"*";  // the word, or a word it begins
        if (!query.empty()) query += ' ';
        query += quoted;
    }
    if (query.empty()) {
        error = "the search text \"" + words + "\" holds no letter or digit to search for";
        return false;
    }
    return true;
}

}  // namespace vemira::journal
