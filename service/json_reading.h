// Reading the service's answers: a RapidJSON document over the answer text, member
// look-up where the first of duplicate keys counts, and the turning of values into text.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <string_view>

#include "service/Vemira_Test.h"

namespace vemira::json_reading {

// A whole number is held as an integer (its text is its plain digits, whatever form it was
// written in); any other number as its text as written. The pool allocator's values free
// nothing one by one, so deep nesting cannot recurse in the destructor; parsing is
// iterative.
using Document = rapidjson::Document;
using Value = rapidjson::Value;

// Parses `text` as one JSON document. False with `error` when it is not JSON.
bool Parse(const std::string& text, Document& document, Text& error);

// The first member named `key` (exact, case included), or null.
const Value* Member(const Value& object, std::string_view key);

// A string gives its characters, a whole number its plain digits, another number its text
// as written, true/false/null their words, an object or an array empty text.
void AppendValueText(const Value& value, Text& text);
Text ValueText(const Value& value);

// "object", "array", "string", ...: for error texts.
const char* KindName(const Value& value);

}  // namespace vemira::json_reading
