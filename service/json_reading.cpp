/*
 * Parses an answer into a RapidJSON document whose numbers stay as text, then finds members in it
 * and turns values into text or a kind name for messages. Callers parse first and go on only after
 * true; the pointers the look-up returns point into the document, so they last no longer than it
 * does.
 */
#include "service/json_reading.h"

#include <rapidjson/error/en.h>

#include <cstring>

namespace vemira::json_reading {

// `error` is written only on failure; success leaves its earlier content in place.
bool Parse(const std::string& text, Document& document, Text& error) {
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    // RapidJSON reads a zero-terminated text a good deal faster than one given with its
    // length; it would stop at a zero byte, so that form is only for texts without one.
    if (std::memchr(text.data(), 0, text.size()) == nullptr)
        document.Parse<kFlags>(text.c_str());
    else
        document.Parse<kFlags>(text.data(), text.size());
    if (document.HasParseError()) {
        error = std::string("not JSON: ") + rapidjson::GetParseError_En(document.GetParseError()) +
                " at offset " + std::to_string(document.GetErrorOffset());
        return false;
    }
    return true;
}

// `object` must be a JSON object, as RapidJSON asserts this. The scan is linear, and comparing
// lengths first keeps memcmp within both names.
const Value* Member(const Value& object, std::string_view key) {
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        const Value& name = it->name;
        if (name.GetStringLength() == key.size() &&
            std::memcmp(name.GetString(), key.data(), key.size()) == 0)
            return &it->value;
    }
    return nullptr;
}

// Adds to `text` without clearing it. As Parse keeps numbers as written, 1e2 gives "1e2", not
// "100".
void AppendValueText(const Value& value, Text& text) {
    switch (value.GetType()) {
        case rapidjson::kStringType:  // numbers arrive here too, as written
            text.append(value.GetString(), value.GetStringLength());
            break;
        case rapidjson::kTrueType: text += "true"; break;
        case rapidjson::kFalseType: text += "false"; break;
        case rapidjson::kNullType: text += "null"; break;
        case rapidjson::kNumberType:  // not produced by Parse, which keeps numbers as text
            // Signed is tried first, so only values above 9223372036854775807 reach the unsigned
            // branch; a double gets six decimals, 0.5 giving "0.500000".
            if (value.IsInt64()) text += std::to_string(value.GetInt64());
            else if (value.IsUint64()) text += std::to_string(value.GetUint64());
            else text += std::to_string(value.GetDouble());
            break;
        case rapidjson::kObjectType:
        case rapidjson::kArrayType: break;
    }
}

Text ValueText(const Value& value) {
    Text text;
    AppendValueText(value, text);
    return text;
}

const char* KindName(const Value& value) {
    switch (value.GetType()) {
        case rapidjson::kNullType: return "null";
        case rapidjson::kFalseType:
        case rapidjson::kTrueType: return "a Boolean";
        case rapidjson::kObjectType: return "an object";
        case rapidjson::kArrayType: return "an array";
        // After Parse, 12 and "12" share this kind, so the wording covers both.
        case rapidjson::kStringType: return "a string or number";
        case rapidjson::kNumberType: return "a number";
    }
    return "a value";
}

}  // namespace vemira::json_reading
