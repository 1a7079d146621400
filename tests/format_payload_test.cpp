// FormatPayload: strict JSON in, the exchange log's layout out.
//
// The layout is defined as a walk over the compact text; FormatPayload writes it directly
// while scanning. The reference below does it the defined way (compact text first, then
// the walk) and every accepted input is compared with it byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "service/client/Vemira_Test.h"
#include "service/json/format_payload.h"

namespace vemira {
namespace {

// Checks FormatPayload and its bounded variants against a slow model written in two steps:
// ReferenceCompact drops white space and settles the escapes, then ReferenceLayout adds line
// breaks and indentation. Format gathers one call's outcome in a value, and
// ExpectLaidOutAsReference compares it with the model and formats the result a second time. Tables
// of exact layouts and exact errors pin both sides down. The later tests send cut texts, a folder
// of sample files, deep nesting, tight size bounds and generated JSON through the same helpers.
struct Formatted {
    bool ok = false;
    std::string text;
    std::string error;
};

Formatted Format(std::string_view json) {
    Formatted result;
    // Both strings are kept whatever the outcome, so a test that expected a refusal can print the
    // text it got instead.
    result.ok = FormatPayload(json, result.text, result.error);
    return result;
}

// Lines each ended by CR LF, as the layout ends its lines.
std::string Lines(std::initializer_list<const char*> lines) {
    std::string text;
    // The last line gets its CR LF too, so {"[", "  1", "]"} becomes "[\r\n  1\r\n]\r\n". A layout
    // that ends in a bare scalar has no final line end and is written in the tables as a plain
    // string.
    for (const char* line : lines) text += std::string(line) + "\r\n";
    return text;
}

// ---------------------------------------------------------------------------------------
// Reference: compact text of a valid JSON text, then the layout walk over it.

void AppendUtf8(std::string& out, std::uint32_t code) {
    // The ranges pick one to four bytes, with the high bits in the first. U+00E9 takes the second
    // branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // Surrogates also fall in this range but have no valid UTF-8 form; AppendCompactCharacter
        // holds them back before they get here.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        // U+1F600 gives F0, then 0x1F, 0x18 and 0 as the three groups of six bits, so the bytes
        // are F0 9F 98 80.
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// One character given by an escape, written as the compact form writes characters.
void AppendCompactCharacter(std::string& out, std::uint32_t code) {
    switch (code) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        default: break;
    }
    if (code < 0x20 || (code >= 0xD800 && code <= 0xDFFF)) {
        // Six characters and the terminating NUL fit, because a code in this branch is at most
        // 0xDFFF and so has four digits.
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(code));
        out += escape;
        return;
    }
    AppendUtf8(out, code);
}

std::uint32_t Hex4(std::string_view json, std::size_t at) {
    // stoul stops quietly at the first character that is no hexadecimal digit, so "12G4" would
    // give 0x12. That is why the input must already be valid.
    return static_cast<std::uint32_t>(std::stoul(std::string(json.substr(at, 4)), nullptr, 16));
}

// Only for texts that are valid JSON.
std::string ReferenceCompact(std::string_view json) {
    // Just one mark is removed; a second one would be copied as if it were a token.
    if (json.substr(0, 3) == "\xEF\xBB\xBF") json.remove_prefix(3);
    std::string out;
    std::size_t i = 0;
    while (i < json.size()) {
        const char c = json[i];
        // White space inside a string never gets this far, because the string branch below
        // consumes everything up to the closing quotation mark in one go.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c != '"') {
            out += c;
            ++i;
        } else {
            out += '"';
            ++i;
            // Nothing here checks for the end of the text: the loop relies on the closing
            // quotation mark that valid JSON has. An escaped quotation mark does not stop it,
            // since the backslash and the character after it are passed over together.
            while (json[i] != '"') {
                if (json[i] != '\\') {
                    out += json[i++];
                } else if (json[i + 1] != 'u') {
                    // The solidus is the one short escape that is not kept: \/ and / are the same
                    // character, and the compact form writes it bare.
                    if (json[i + 1] == '/')
                        out += '/';
                    else
                        out += json.substr(i, 2);
                    i += 2;
                } else {
                    // i stands on the backslash, so the digits start two further on and the whole
                    // escape is six characters long.
                    std::uint32_t code = Hex4(json, i + 2);
                    i += 6;
                    if (code >= 0xD800 && code <= 0xDBFF && json.substr(i, 2) == "\\u") {
                        const std::uint32_t low = Hex4(json, i + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                            i += 6;
                        }
                    }
                    AppendCompactCharacter(out, code);
                }
            }
            out += '"';
            ++i;
        }
    }
    return out;
}

// The layout walk, character by character, exactly as the exchange log defines it.
std::string ReferenceLayout(std::string_view compact) {
    std::string out;
    std::string indentation;
    // True at the start and after a bracket's line end, even when indentation has already been
    // written on the new line. It decides whether the next bracket has to break the line itself.
    bool atLineStart = true;
    bool inString = false;
    bool escaped = false;
    for (const char c : compact) {
        if (!inString && (c == '{' || c == '[')) {
            // After a member's colon the flag is false, so the bracket moves to a line of its own.
            // Directly after another opening bracket it is true, and the indentation below comes
            // on top of what that bracket already wrote: the inner array of [[]] stands behind
            // four spaces, not two.
            if (!atLineStart) out += "\r\n";
            out += indentation;
            out += c;
            out += "\r\n";
            indentation += "  ";
            out += indentation;
            atLineStart = true;
        } else if (!inString && c == ',') {
            out += c;
            out += "\r\n";
            out += indentation;
            // Left false although a new line has begun, so a bracket after a comma breaks the line
            // again. This leaves a line holding nothing but indentation, the "  " entry in the
            // expected text of [[],{}].
            atLineStart = false;
        } else if (!inString && (c == '}' || c == ']')) {
            // The indentation shrinks before it is written, so the closing bracket lines up with
            // its opening level. In an empty array the two spaces of the opened line are already
            // there, which is why [] gives "  ]" at the outermost level. Balanced input never
            // needs the size check.
            if (indentation.size() >= 2) indentation.resize(indentation.size() - 2);
            if (!atLineStart) out += "\r\n";
            out += indentation;
            out += c;
            out += "\r\n";
            // No indentation follows the line end here, so a comma after a closing bracket stands
            // in the first column.
            atLineStart = true;
        } else {
            out += c;
            atLineStart = false;
        }
        // This must come before the update of escaped, because it asks whether the character
        // before this one was an active backslash.
        if (c == '"' && !escaped) inString = !inString;
        escaped = c == '\\' && !escaped;
    }
    return out;
}

// Accepted, laid out as the reference lays it out, and laying out the layout changes
// nothing.
void ExpectLaidOutAsReference(std::string_view json) {
    const Formatted result = Format(json);
    // A fatal failure leaves this helper but not the test that called it, so the caller's loop
    // carries on with its next input.
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text, ReferenceLayout(ReferenceCompact(json)));
    // The layout adds nothing but white space between tokens, and its escapes are already in their
    // final form, so a second pass must find nothing to change.
    const Formatted again = Format(result.text);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.text, result.text);
}

// ---------------------------------------------------------------------------------------
// Exact output.

struct LayoutCase {
    const char* name;
    std::string json;
    std::string expected;
};

// Far beyond the range of a double, so the digits come back intact just when the number is copied
// as text and not converted.
const std::string k400Digits = "1" + std::string(399, '7');

// The expected texts are written out by hand rather than computed, so they hold the odd parts of
// the layout in place: the double indentation of nested brackets, the comma on its own line and
// the missing line end after a lone scalar.
const LayoutCase kLayoutCases[] = {
    LayoutCase{"VisitRequest", R"({"prescType":{"prescTypeId":1},"noteDetailEprscs":[]})",
               Lines({"{", "  \"prescType\":", "  {", "    \"prescTypeId\":1", "  }", ",",
                      "  \"noteDetailEprscs\":", "  [", "      ]", "}"})},
    LayoutCase{"EmptyObject", "{}", Lines({"{", "  }"})},
    LayoutCase{"EmptyArray", "[]", Lines({"[", "  ]"})},
    LayoutCase{"NestedEmpty", "[[],{}]",
               Lines({"[", "    [", "      ]", ",", "  ", "  {", "      }", "]"})},
    LayoutCase{"ArrayOfObjects", R"([{"a":1},{"b":[2,3]}])",
               Lines({"[", "    {", "    \"a\":1", "  }", ",", "  ", "  {", "    \"b\":",
                      "    [", "      2,", "      3", "    ]", "  }", "]"})},
    LayoutCase{"ScalarsInArray", "[1,true,false,null,\"x\"]",
               Lines({"[", "  1,", "  true,", "  false,", "  null,", "  \"x\"", "]"})},
    LayoutCase{"WhitespaceAround", " \t\r\n[ 1 ,\n\t2 ]\r\n ", Lines({"[", "  1,", "  2", "]"})},
    LayoutCase{"ByteOrderMark", "\xEF\xBB\xBF{}", Lines({"{", "  }"})},
    LayoutCase{"BracketsAndCommasInStrings", R"({"k,[":"a,b[c]{d}:"})",
               Lines({"{", "  \"k,[\":\"a,b[c]{d}:\"", "}"})},
    LayoutCase{"EscapesThatStay", R"(["q\"b\\l\nc\"]\\"])",
               Lines({"[", R"(  "q\"b\\l\nc\"]\\")", "]"})},
    LayoutCase{"ShortEscapesStay", R"("\"\\\b\f\n\r\t")", R"("\"\\\b\f\n\r\t")"},
    LayoutCase{"EscapedNul", R"("\u0000")", R"("\u0000")"},
    LayoutCase{"ControlEscapesUppercase", R"("\u001f\u007f\u0001")",
               "\"\\u001F\x7F\\u0001\""},
    LayoutCase{"UnicodeEscapesOfShortEscapes", R"("\u0022\u005c\u0008\u000C\u000a\u000D\u0009")",
               R"("\"\\\b\f\n\r\t")"},
    LayoutCase{"Solidus", R"("a\/b/c\/")", R"("a/b/c/")"},
    LayoutCase{"UnicodeEscapeToUtf8", R"("caf\u00e9 \u0634\u00E9")",
               "\"caf\xC3\xA9 \xD8\xB4\xC3\xA9\""},
    LayoutCase{"SurrogatePair", R"("\uD83D\uDE00")", "\"\xF0\x9F\x98\x80\""},
    LayoutCase{"LoneLowSurrogate", R"("\udfaa")", R"("\uDFAA")"},
    LayoutCase{"LoneHighSurrogate", R"("\uD800x")", R"("\uD800x")"},
    LayoutCase{"HighSurrogateBeforeOtherEscape", R"("\ud800\u0041")", R"("\uD800A")"},
    LayoutCase{"TwoHighsThenLow", R"("\uD800\uD800\uDC00")", "\"\\uD800\xF0\x90\x80\x80\""},
    LayoutCase{"InvertedPair", R"("\uDE00\uD83D")", R"("\uDE00\uD83D")"},
    LayoutCase{"RawNonAscii", "\"\xC3\xA9 \xD8\xB4 \xEF\xBB\xBF \xF4\x8F\xBF\xBF\"",
               "\"\xC3\xA9 \xD8\xB4 \xEF\xBB\xBF \xF4\x8F\xBF\xBF\""},
    LayoutCase{"HugeExponent", "1e400", "1e400"},
    LayoutCase{"NegativeZeroFraction", "-0.0e-5", "-0.0e-5"},
    LayoutCase{"FourHundredDigits", k400Digits, k400Digits},
    LayoutCase{"NumbersAsWritten", "[1E+2,-0,0.50,2e-0]",
               Lines({"[", "  1E+2,", "  -0,", "  0.50,", "  2e-0", "]"})},
    LayoutCase{"LoneTrue", " true ", "true"},
    LayoutCase{"LoneNull", "null", "null"},
    LayoutCase{"LoneString", "\"x\"", "\"x\""},
    LayoutCase{"LoneNumber", "\n42\n", "42"},
};

TEST(FormatPayloadLayout, GivesExactlyTheExpectedText) {
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        const Formatted result = Format(c.json);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.text, c.expected);
        // Sending the same input through the model checks the model too: if it disagreed with the
        // handwritten text, one of the two comparisons would fail.
        ExpectLaidOutAsReference(c.json);
    }
}

TEST(FormatPayloadLayoutOfLayout, IsTheSameText) {
    const std::string pretty =
        Lines({"{", "  \"prescType\":", "  {", "    \"prescTypeId\":1", "  }", ",",
               "  \"noteDetailEprscs\":", "  [", "      ]", "}"});
    const Formatted result = Format(pretty);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text, pretty);
}

TEST(FormatPayloadBuffer, ReplacesWhatTheOutputHeld) {
    // Longer than the result, so leftovers would show if the call appended to the string or
    // overwrote just its beginning.
    std::string formatted(1000, 'x');
    std::string error;
    ASSERT_TRUE(FormatPayload("[1]", formatted, error)) << error;
    EXPECT_EQ(formatted, Lines({"[", "  1", "]"}));
    EXPECT_TRUE(error.empty());
}

// ---------------------------------------------------------------------------------------
// Rejected texts: what is wrong and where.

struct RejectCase {
    const char* name;
    // A std::string with an explicit length where needed, because some cases hold a NUL that would
    // end a C string early.
    std::string json;
    std::string error;
};

std::string NotJson(const std::string& what, std::size_t offset, bool atEnd = false) {
    // Offsets count bytes from the start of the input as given, byte order mark included: after
    // one mark, a second is reported at 3.
    return "not JSON: " + what + " at offset " + std::to_string(offset) +
           (atEnd ? " (the end of the text)" : "");
}

const std::string kExpectedValue = "expected a value";
// In the table this longer message belongs to "tru", while "True" and "NaN" get the plain one.
const std::string kBadWord = "expected a value (a word other than true, false or null)";
const std::string kBadUtf8 = "invalid UTF-8 in a string";
const std::string kAfterValue = "unexpected text after the value";
const std::string kMemberName = "expected a member name in quotation marks";
const std::string kControl = "unescaped control character in a string";
const std::string kBadEscape = "invalid escape in a string";
const std::string kHexEscape = "invalid \\u escape: expected four hexadecimal digits";

const RejectCase kRejectCases[] = {
    RejectCase{"Empty", "", "not JSON: the text is empty"},
    RejectCase{"OnlyByteOrderMark", "\xEF\xBB\xBF", "not JSON: the text is empty"},
    RejectCase{"OnlyWhitespace", " \r\n",
               NotJson("the text holds no value, only white space", 3, true)},
    RejectCase{"NulAfterValue", std::string("1\0", 2), NotJson(kAfterValue, 1)},
    RejectCase{"NulInsteadOfValue", std::string("[\0]", 3), NotJson(kExpectedValue, 1)},
    RejectCase{"TwoValues", "{} []", NotJson(kAfterValue, 3)},
    RejectCase{"TwoScalars", "1 2", NotJson(kAfterValue, 2)},
    RejectCase{"MissingComma", R"({"a":1 "b":2})", NotJson("expected ',' or '}'", 7)},
    RejectCase{"MissingCommaInArray", "[1 2]", NotJson("expected ',' or ']'", 3)},
    RejectCase{"WrongClose", "[1}", NotJson("expected ',' or ']'", 2)},
    RejectCase{"ExtraClose", "[1]]", NotJson(kAfterValue, 3)},
    RejectCase{"Unclosed", "[1,{\"a\":2}", NotJson("expected ',' or ']'", 10, true)},
    RejectCase{"TrailingCommaInArray", "[1,]", NotJson(kExpectedValue, 3)},
    RejectCase{"TrailingCommaInObject", R"({"a":1,})", NotJson(kMemberName, 7)},
    RejectCase{"NameNotString", "{1:1}", NotJson(kMemberName, 1)},
    RejectCase{"SingleQuotes", "['a']", NotJson(kExpectedValue, 1)},
    RejectCase{"MissingColon", R"({"a" 1})", NotJson("expected ':'", 5)},
    RejectCase{"Comment", "/*c*/1", NotJson(kExpectedValue, 0)},
    RejectCase{"BomInside", "[\xEF\xBB\xBF]", NotJson(kExpectedValue, 1)},
    RejectCase{"ByteOrderMarkTwice", "\xEF\xBB\xBF\xEF\xBB\xBF{}", NotJson(kExpectedValue, 3)},
    RejectCase{"NonAsciiOutsideString", "[\xC3\xA9]", NotJson(kExpectedValue, 1)},
    RejectCase{"LeadingZero", "[01]",
               NotJson("invalid number: a leading zero is followed by digits", 1)},
    RejectCase{"MinusAlone", "-", NotJson("invalid number: expected a digit", 1, true)},
    RejectCase{"MinusLetter", "-a", NotJson("invalid number: expected a digit", 1)},
    RejectCase{"PlusSign", "+1", NotJson(kExpectedValue, 0)},
    RejectCase{"BareFraction", ".5", NotJson(kExpectedValue, 0)},
    RejectCase{"EmptyFraction", "1.e5", NotJson("invalid number: expected a digit after '.'", 2)},
    RejectCase{"EmptyExponent", "[1e+]",
               NotJson("invalid number: expected a digit in the exponent", 4)},
    RejectCase{"HexNumber", "0x1", NotJson(kAfterValue, 1)},
    RejectCase{"NaN", "NaN", NotJson(kExpectedValue, 0)},
    RejectCase{"Infinity", "[-Infinity]", NotJson("invalid number: expected a digit", 2)},
    RejectCase{"ShortWord", "tru", NotJson(kBadWord, 0)},
    RejectCase{"WrongCase", "True", NotJson(kExpectedValue, 0)},
    RejectCase{"WordTooLong", "nulll", NotJson(kAfterValue, 4)},
    RejectCase{"Unterminated", R"(["abc)", NotJson("unterminated string", 1)},
    RejectCase{"UnterminatedAfterBackslash", "\"ab\\", NotJson("unterminated string", 0)},
    RejectCase{"BadEscape", R"("a\x")", NotJson(kBadEscape, 2)},
    RejectCase{"EscapedApostrophe", R"("\'")", NotJson(kBadEscape, 1)},
    RejectCase{"ShortUnicodeEscape", R"("\u12")", NotJson(kHexEscape, 1)},
    RejectCase{"NonHexUnicodeEscape", R"("\u12G4")", NotJson(kHexEscape, 1)},
    RejectCase{"BadEscapeAfterHighSurrogate", R"("\uD800\x")", NotJson(kBadEscape, 7)},
    RejectCase{"RawTab", "\"a\tb\"", NotJson(kControl, 2)},
    RejectCase{"RawLineFeed", "[\"a\nb\"]", NotJson(kControl, 3)},
    RejectCase{"RawNulInString", std::string("\"a\0\"", 4), NotJson(kControl, 2)},
    RejectCase{"OverlongTwoBytes", "\"\xC0\xAF\"", NotJson(kBadUtf8, 1)},
    RejectCase{"OverlongThreeBytes", "\"\xE0\x80\xAF\"", NotJson(kBadUtf8, 1)},
    RejectCase{"OverlongFourBytes", "\"\xF0\x80\x80\xAF\"", NotJson(kBadUtf8, 1)},
    RejectCase{"EncodedSurrogate", "\"\xED\xA0\x80\"", NotJson(kBadUtf8, 1)},
    RejectCase{"AboveUnicode", "\"\xF4\x90\x80\x80\"", NotJson(kBadUtf8, 1)},
    RejectCase{"LeadF5", "\"\xF5\x80\x80\x80\"", NotJson(kBadUtf8, 1)},
    RejectCase{"LoneContinuation", "\"a\x80\"", NotJson(kBadUtf8, 2)},
    RejectCase{"TruncatedBeforeQuote", "\"\xE2\x82\"", NotJson(kBadUtf8, 1)},
    RejectCase{"TruncatedAtEnd", "\"\xE2\x82", NotJson(kBadUtf8, 1)},
    RejectCase{"Latin1", "[\"\xE9\"]", NotJson(kBadUtf8, 2)},
};

TEST(FormatPayloadRejects, WithAnErrorThatSaysWhatAndWhere) {
    for (const RejectCase& c : kRejectCases) {
        SCOPED_TRACE(c.name);
        const Formatted result = Format(c.json);
        EXPECT_FALSE(result.ok) << result.text;
        EXPECT_EQ(result.error, c.error);
    }
}

// The offset an error names.
std::size_t ErrorOffset(const std::string& error) {
    const std::size_t at = error.find(" at offset ");
    // The searched words are 11 characters long, and stoul stops after the digits, so a trailing
    // note about the end of the text does no harm. Without an offset the result is npos, which
    // fails the callers' upper limit instead of passing unseen.
    return at == std::string::npos ? std::string::npos : std::stoul(error.substr(at + 11));
}

// The text ends where the view ends, even when the bytes after it would complete a value.
// Each prefix gets a buffer of its own, so that a sanitizer sees any read past the end.
TEST(FormatPayloadRejectsCutText, EveryProperPrefixOfAValue) {
    // No bare number is in the list, because a prefix of a number can be a whole number itself: 12
    // cut to 1 is still valid.
    for (const std::string whole : {R"("\u1234")", R"("\uD83D\uDE00")", "false", "null",
                                    R"(["a\/b",true,{"k":null},"\u00e9"])",
                                    "\"\xD8\xB4\xF0\x9F\x98\x80\""}) {
        // Starts at 1 because the error for an empty text carries no offset.
        for (std::size_t length = 1; length < whole.size(); ++length) {
            const std::vector<char> prefix(whole.data(), whole.data() + length);
            SCOPED_TRACE(whole.substr(0, length));
            const Formatted result = Format(std::string_view(prefix.data(), prefix.size()));
            EXPECT_FALSE(result.ok) << result.text;
            EXPECT_EQ(result.error.rfind("not JSON: ", 0), 0u) << result.error;
            // An offset equal to the length is allowed: it names the end of the cut text.
            EXPECT_LE(ErrorOffset(result.error), length) << result.error;
        }
        // The uncut text has to be accepted, which shows that the refusals above come from the cut
        // and nothing else.
        ExpectLaidOutAsReference(whole);
    }
}

// ---------------------------------------------------------------------------------------
// JSONTestSuite: y_ files are JSON, n_ files are not, i_ files are the parser's choice.

std::string ReadFile(const std::filesystem::path& path) {
    // Binary mode keeps line ends and other bytes as they are on disk, where a text mode could
    // translate them.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // An empty file sets the stream's fail bit here, but str() still returns the empty text, which
    // is what such a case should deliver.
    text << file.rdbuf();
    return text.str();
}

std::filesystem::path SuiteFolder() {
    return std::filesystem::path(VEMIRA_TEST_DATA_DIR) / "jsontestsuite" / "test_parsing";
}

std::vector<std::string> SuiteFiles(char kind) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code overload, a folder that cannot be opened gives an empty range instead of
    // an exception. The y and n tests therefore check that they found names, or they would pass
    // without having tested anything.
    for (const auto& entry : std::filesystem::directory_iterator(SuiteFolder(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 2 && name[0] == kind && name[1] == '_') names.push_back(name);
    }
    // The order of a directory walk is unspecified; sorting keeps the order of the reports steady
    // between runs.
    std::sort(names.begin(), names.end());
    return names;
}

// One test per kind of file rather than per file: a test program per case costs more
// than the cases themselves.
TEST(FormatPayloadSuite, AcceptsEveryYFileAndLaysItOutAsTheReference) {
    const std::vector<std::string> names = SuiteFiles('y');
    EXPECT_FALSE(names.empty()) << SuiteFolder();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ExpectLaidOutAsReference(ReadFile(SuiteFolder() / name));
    }
}

TEST(FormatPayloadSuite, RefusesEveryNFileAsNotJson) {
    const std::vector<std::string> names = SuiteFiles('n');
    EXPECT_FALSE(names.empty()) << SuiteFolder();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Formatted result = Format(ReadFile(SuiteFolder() / name));
        EXPECT_FALSE(result.ok) << result.text;
        EXPECT_EQ(result.error.rfind("not JSON: ", 0), 0u) << result.error;
    }
}

TEST(FormatPayloadSuite, ReturnsOnEveryIFile) {
    for (const std::string& name : SuiteFiles('i')) {
        SCOPED_TRACE(name);
        const Formatted result = Format(ReadFile(SuiteFolder() / name));
        // Either verdict will do, but a refusal has to give its reason.
        EXPECT_TRUE(result.ok || !result.error.empty());
    }
}

// ---------------------------------------------------------------------------------------
// Nesting and the bound on the layout's size.

std::string NestedArrays(std::size_t depth) {
    // The innermost pair is an empty array, so the text is valid at any depth from 1 up.
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string NestedObjects(std::size_t depth) {
    std::string text;
    // Each level adds five bytes in front of the next, a figure the offsets expected further down
    // rely on. Depth 2 gives {"a":{"a":1}}.
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

TEST(FormatPayloadDepth, DeepNestingThatFitsIsLaidOut) {
    // Each of these layouts takes about 12 MB, since a level costs up to six spaces for every
    // level above it. That is far below the size limit, and FormatPayload itself has no limit on
    // depth here.
    for (const std::string& json : {NestedArrays(2000), NestedObjects(2000)}) {
        SCOPED_TRACE(json.substr(0, 10));
        ExpectLaidOutAsReference(json);
    }
}

TEST(FormatPayloadDepth, InnermostArrayOfDeepNestingSitsAtItsIndentation) {
    const Formatted result = Format(NestedArrays(1000));
    ASSERT_TRUE(result.ok) << result.error;
    // The innermost "]" stands after the indentation of its opened line and its own.
    const std::string innermost = "\r\n" + std::string(2 * 1000 + 2 * 999, ' ') + "]\r\n";
    // The 1000th bracket opens a line with 2000 spaces; its closing bracket drops one level and
    // adds 1998 more, so it stands behind 3998.
    EXPECT_NE(result.text.find(innermost), std::string::npos);
    EXPECT_EQ(result.text.substr(result.text.size() - 3), "]\r\n");
}

// What goes to or comes from the service is refused past 256 levels, before the layout of
// a small deep answer grows with the square of its depth; a file of one's own is not.
TEST(FormatPayloadDepth, ExchangedTextNestedPast256LevelsIsRefused) {
    struct Case {
        std::string json;
        bool laidOut;
        std::string error;
    };
    // The offset is that of the bracket opening level 257. In bare arrays this is the 257th byte,
    // offset 256. In the mixed case the outer array is level 1, so the 256th object is one too
    // deep, and it starts after the 3 bytes of "[1," and 255 openings of 5 bytes. The last case
    // counts likewise from the 15 bytes before its first array.
    const Case cases[] = {
        {NestedArrays(256), true, ""},
        {NestedObjects(256), true, ""},
        {NestedArrays(257), false, "refused: arrays and objects nest deeper than 256 levels at offset 256"},
        {"[1," + NestedObjects(257) + "]", false,
         "refused: arrays and objects nest deeper than 256 levels at offset " + std::to_string(3 + 5 * 255)},
        {R"({"resultCount":)" + NestedArrays(18'000) + "}", false,
         "refused: arrays and objects nest deeper than 256 levels at offset " + std::to_string(15 + 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 20) + "... " + std::to_string(c.json.size()) + " bytes");
        std::string formatted, error;
        EXPECT_EQ(FormatExchangedPayload(c.json, formatted, error), c.laidOut) << error;
        EXPECT_EQ(error, c.error);
        if (c.laidOut) {
            // Within the depth limit, both entry points must give the same text.
            EXPECT_EQ(formatted, Format(c.json).text);
        }
        std::string plain;
        // Every case is valid JSON, so the call without a depth limit accepts them all. The
        // deepest, 18,000 arrays in an object, has a layout of about 972 million bytes, just under
        // the limit of 1073741824. The error was already compared above, so the string can be used
        // again.
        EXPECT_TRUE(FormatPayload(c.json, plain, error)) << error;
    }
}

// The layout of 100,000 nested arrays or objects would take about 30 GB (it grows with
// the square of the depth): the text is valid, but refused cleanly for its layout's size.
TEST(FormatPayloadDepth, HundredThousandNestedAreRefusedForTheLayoutSize) {
    for (const std::string& json : {NestedArrays(100'000), NestedObjects(100'000)}) {
        SCOPED_TRACE(json.substr(0, 10));
        const Formatted result = Format(json);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find("its layout would exceed 1073741824 bytes"), std::string::npos)
            << result.error;
    }
}

TEST(FormatPayloadDepth, HundredThousandUnclosedArraysFailAsNotJson) {
    const Formatted result = Format(std::string(100'000, '['));
    EXPECT_FALSE(result.ok);
    // The layout of the opening brackets alone would pass the size limit long before the end, yet
    // the error has to name the missing value at the end of the text: a syntax fault takes
    // precedence over the size.
    EXPECT_EQ(result.error, NotJson(kExpectedValue, 100'000, true));
}

TEST(FormatPayloadBound, LayoutOfExactlyTheBoundIsWritten) {
    const std::string json = R"({"list":[{"a":1},{"b":[true,"x"]}],"c":"y"})";
    const std::string expected = ReferenceLayout(ReferenceCompact(json));
    std::string formatted;
    std::string error;
    // The bound is inclusive: a layout of exactly that many bytes still fits.
    EXPECT_TRUE(detail::FormatPayloadWithin(json, formatted, error, expected.size())) << error;
    EXPECT_EQ(formatted, expected);
}

TEST(FormatPayloadBound, LayoutOneByteOverTheBoundIsRefused) {
    const std::string json = R"({"list":[{"a":1},{"b":[true,"x"]}],"c":"y"})";
    // The model supplies the size, so the loop can run through every bound from 0 to one byte too
    // few.
    const std::size_t size = ReferenceLayout(ReferenceCompact(json)).size();
    // Bounds cut the layout at a bracket, a comma, a string, a number and a word.
    for (std::size_t bound = 0; bound < size; ++bound) {
        SCOPED_TRACE(bound);
        std::string formatted;
        std::string error;
        EXPECT_FALSE(detail::FormatPayloadWithin(json, formatted, error, bound));
        EXPECT_EQ(error, "cannot lay out the JSON text: its layout would exceed " +
                             std::to_string(bound) + " bytes (nesting too deep?)");
    }
}

// The head of a layout is the layout's first bytes, and the whole size is the layout's,
// whether the head holds all of it, part of it, or nothing but its first bracket.
TEST(FormatPayloadHead, IsThePrefixOfTheLayoutWithItsWholeSize) {
    std::string json = "[";
    // The letter in each object takes more than one byte in UTF-8, so a head can end close to the
    // middle of a character.
    for (int i = 0; i < 500; ++i) json += (i ? "," : "") + std::string("{\"n\":") + std::to_string(i) + ",\"s\":\"\u06cc\"}";
    json += "]";
    std::string layout, error;
    ASSERT_TRUE(FormatPayload(json, layout, error)) << error;
    // One byte, a part, all but the last byte, the exact size and more than there is: the cases on
    // both sides of the point where the head becomes the whole layout.
    for (const std::size_t headBytes : {std::size_t{1}, std::size_t{100}, layout.size() - 1, layout.size(),
                                        layout.size() + 100}) {
        SCOPED_TRACE(headBytes);
        std::string head;
        std::size_t whole = 0;
        ASSERT_TRUE(detail::FormatPayloadHead(json, headBytes, head, whole, error)) << error;
        EXPECT_EQ(whole, layout.size());
        // A head may be shorter than asked for, so the comparison uses its own length. It must be
        // complete once the requested size covers the layout.
        EXPECT_LE(head.size(), headBytes);
        EXPECT_EQ(head, layout.substr(0, head.size()));
        if (headBytes >= layout.size()) {
            EXPECT_EQ(head, layout);
        }
    }
    std::string head;
    std::size_t whole = 0;
    // The input is checked to its end even though the head has room to spare, so an unclosed array
    // is still a failure.
    EXPECT_FALSE(detail::FormatPayloadHead("[1,2", 100, head, whole, error));
    EXPECT_FALSE(detail::FormatPayloadHead("", 100, head, whole, error));
    EXPECT_EQ(error, "not JSON: the text is empty");
}

TEST(FormatPayloadBound, SyntaxFaultPastTheBoundIsStillReported) {
    std::string formatted;
    std::string error;
    // The first bracket's line and indentation take 5 bytes and the second bracket with its
    // indentation 3 more, so the bound of 8 is used up there. The scan must go on regardless to
    // reach the stray x at offset 12.
    EXPECT_FALSE(detail::FormatPayloadWithin("[[[[[1]]]]] x", formatted, error, 8));
    EXPECT_EQ(error, NotJson("unexpected text after the value", 12));
}

// ---------------------------------------------------------------------------------------
// Generated texts: every shape of nesting, every kind of string piece, whitespace
// between any two tokens.

class JsonGenerator {
public:
    explicit JsonGenerator(unsigned seed) : random_(seed) {}

    std::string Value(int depth) {
        // With no depth left, just the first four choices remain, and this is what brings the
        // nesting to an end.
        switch (Pick(depth > 0 ? 6 : 4)) {
            case 0: return String();
            case 1: return Number();
            case 2: return Word();
            // At any depth this choice can still open an array, so depth is no strict limit. A
            // value does so here with a chance of 1 in 12, and an array has 1.5 members on
            // average, so such chains die out quickly.
            case 3: return Pick(3) == 0 ? Container('[', ']', 0) : String();
            case 4: return Container('[', ']', depth);
            default: return Container('{', '}', depth);
        }
    }

private:
    // Count must not be zero. The remainder favours small numbers very slightly, which does not
    // matter for picking test pieces.
    std::size_t Pick(std::size_t count) { return random_() % count; }

    std::string Space() {
        // The empty entries are repeated to make tokens without white space between them common, 3
        // in 7.
        static const char* const spaces[] = {"", "", "", " ", "\r\n  ", "\t", "\n"};
        return spaces[Pick(std::size(spaces))];
    }

    std::string String() {
        static const char* const pieces[] = {
            "a", "plain text", ",", "[", "]", "{", "}", ":", "\\\"", "\\\\", "\\/", "\\n",
            "\\b\\f\\r\\t", "\\u00e9", "\\u0001", "\\u001F", "\\u0000", "\\u0022", "\\u005C",
            "\\uD83D\\uDE00", "\\uDC00", "\\uD800", "\xC3\xA9", "\xD8\xB4\xD8\xB3",
            "\xF0\x9F\x98\x80", "\xE2\x82\xAC", "'", "/", "\\u0041"};
        std::string text = "\"";
        // Between no pieces and four, so empty strings occur as well.
        for (std::size_t n = Pick(5); n > 0; --n) text += pieces[Pick(std::size(pieces))];
        return text + "\"";
    }

    std::string Number() {
        // Includes numbers a double cannot hold or would write differently, such as 1e400, -0 and
        // thirty digits in a row.
        static const char* const numbers[] = {"0", "-0", "7", "-12", "3.25", "1e400", "-0.0e-5",
                                              "2E+10", "123456789012345678901234567890"};
        return numbers[Pick(std::size(numbers))];
    }

    std::string Word() {
        static const char* const words[] = {"true", "false", "null"};
        return words[Pick(std::size(words))];
    }

    std::string Container(char open, char close, int depth) {
        std::string text(1, open);
        const std::size_t count = Pick(4);
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) text += Space() + ",";
            text += Space();
            // Names are drawn at random, so an object may hold the same name twice; the model
            // copies both members as written.
            if (open == '{') text += String() + Space() + ":" + Space();
            text += Value(depth - 1);
        }
        return text + Space() + close;
    }

    std::mt19937 random_;
};

TEST(FormatPayloadGenerated, TextsAreLaidOutAsTheReference) {
    // The fixed seed lets a failure be repeated with another run of the same build.
    JsonGenerator generator(20240611);
    for (int i = 0; i < 3000; ++i) {
        // The outer space and line feed put white space around every generated value, whatever the
        // generator chose inside it.
        const std::string json = " " + generator.Value(5) + "\n";
        SCOPED_TRACE(json);
        ExpectLaidOutAsReference(json);
        // Stops at the first text that fails, since the helper's assertions do not end this test
        // and thousands of further reports would bury the useful one.
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
}

}  // namespace
}  // namespace vemira
