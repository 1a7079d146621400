// Numbers given on the command line: the whole text, nothing before or after it.
#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace vemira::cli {

// True when all of `text` is one number of `Number`'s type (a finite one for a floating type).
template <class Number>
bool ParseNumber(const std::string& text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if constexpr (std::is_floating_point_v<Number>) return std::isfinite(value);
    return true;
}

}  // namespace vemira::cli
