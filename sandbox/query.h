// Reading the query of a request address as the service does: RFC 3986 percent-decoding,
// where "+" stays a plus sign (the client encodes a plus as %2B).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemira::sandbox {

// Decodes every %XX sequence; a "%" not followed by two hex digits is kept as it is.
std::string PercentDecode(std::string_view text);

// The decoded value of the first parameter called `name` in `target` (path and raw query).
// A parameter without "=" has an empty value. Nothing when the parameter is absent.
std::optional<std::string> QueryValue(std::string_view target, std::string_view name);

// The path part of `target`, fit to be quoted in a JSON answer: bytes other than visible
// ASCII are written as %XX.
std::string PrintablePath(std::string_view target);

}  // namespace vemira::sandbox
