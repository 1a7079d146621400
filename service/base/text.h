// Text and whole numbers as every part of the service client holds them (text is UTF-8
// std::string), and the decimal text of whole numbers, shared with the console and the
// command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vemira {

using Integer = std::int32_t;
using Text = std::string;

// Converts an operator's text to a 32-bit whole number: leading blanks skipped, an
// optional sign, decimal digits and nothing after them. False when the text holds none.
bool TextToInteger(std::string_view text, Integer& value);

// Decimal text of an Integer: digits without leading zeros, "-" for negative values.
Text IntegerToText(Integer value);

}  // namespace vemira
