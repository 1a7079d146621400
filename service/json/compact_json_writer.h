// The compact wire form of a prescription document: no whitespace, ASCII only, members
// in the order they are written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/base/text.h"

namespace vemira {

class CompactJsonWriter {
public:
    void BeginObject(std::string_view key = {});
    void EndObject();
    void BeginArray(std::string_view key = {});
    void EndArray();

    // A text member is left out altogether when its text is empty.
    void TextMember(std::string_view key, std::string_view text);
    void IntegerMember(std::string_view key, Integer value);

    const std::string& Text() const { return out_; }

private:
    void Separate();
    void Key(std::string_view key);
    void String(std::string_view text);

    std::string out_;
    std::vector<bool> firstInLevel_;
};

// Appends `text` as a JSON string: the quotation mark, reverse solidus and solidus
// escaped, the five short escapes, every other character below U+0020 or above U+007F
// as \uXXXX (uppercase, UTF-16 code units), so the result is plain ASCII.
void AppendAsciiJsonString(std::string& out, std::string_view text);

}  // namespace vemira
