// The decimal text of Integers, both ways.
#include <charconv>
#include <cstdint>
#include <limits>

#include "service/base/text.h"

namespace vemira {

// Gathers the digits in 64 bits and applies the sign last, so that -2147483648 is accepted
// although its magnitude does not fit an Integer. `value` is written only on success.
bool TextToInteger(std::string_view text, Integer& value) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size()) return false;
    std::int64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + (c - '0');
        // Checked at each digit, so that long text cannot overflow the sum. 2147483648 passes here
        // for the negative case; without a minus the check after the loop refuses it.
        if (magnitude > std::int64_t{std::numeric_limits<Integer>::max()} + 1) return false;
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<Integer>::max()) return false;
    value = static_cast<Integer>(signedValue);
    return true;
}

Text IntegerToText(Integer value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return Text(digits, result.ptr);
}

}  // namespace vemira
