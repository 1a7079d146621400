// Reading the service's answers: a RapidJSON document over the answer text, member
// look-up where the first of duplicate keys counts, and the turning of values into text.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <string_view>

#include "service/base/text.h"

namespace vemira::detail {
class GrowingLayout;
}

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
const char* KindName(rapidjson::Type kind);

// The values of a document in text order, as a Document would hold them: a scalar comes
// with its kind and its text as AppendValueText gives it (a number that is not whole
// arrives as a string, as in a Document).
class Events {
public:
    virtual void Scalar(rapidjson::Type kind, std::string_view text) = 0;
    virtual void StartObject() = 0;
    virtual void Key(std::string_view name) = 0;
    virtual void EndObject() = 0;
    virtual void StartArray() = 0;
    virtual void EndArray() = 0;

protected:
    ~Events() = default;
};

// Reads `text` as Parse does, handing its values to `events` instead of building a
// document: the same texts are refused with the same error. No value is kept.
bool ReadEvents(const std::string& text, Events& events, Text& error);

// ReadEvents for a text that FormatPayload wrote, as GetFromService hands it over: the
// same events, and the same error for any text that reading refuses, from a scanner that
// reads such text in about half the time. The pages the reading has passed are given back
// to the system on the way (they then read as zeros), so that the records made from a long
// answer grow while its text shrinks.
bool ReadLaidOutGivingBack(std::string& text, Events& events, Text& error);

// ReadLaidOutGivingBack for a layout that another thread is writing, read as it grows.
// False with no error when the layout itself failed (the exchange tells why).
bool ReadGrowingLayoutGivingBack(const detail::GrowingLayout& layout, Events& events, Text& error);

// A number's text as written, handed on as the readers above hand it: a whole number that
// fits 64 bits as its plain digits, any other as its text, a string.
void NumberScalar(std::string_view raw, Events& events);

}  // namespace vemira::json_reading
