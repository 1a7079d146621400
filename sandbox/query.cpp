/*
 * Takes a raw request target apart and decodes or escapes its pieces. QueryValue splits the query
 * at "&" and "=" while it is still encoded and calls PercentDecode only on the pieces, so an
 * encoded %26 stays inside its value. PrintablePath escapes bytes of the path without decoding it
 * first, so existing %XX sequences pass unchanged.
 */
#include "sandbox/query.h"

namespace vemira::sandbox {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexDigit(text[i + 1]);
            const int low = HexDigit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // For "%2B", 2 * 16 + 11 gives 43, the plus sign. The result is not scanned again,
                // so "%252B" yields "%2B".
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

std::optional<std::string> QueryValue(std::string_view target, std::string_view name) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    // A fragment never reaches a server, but a stray one must not become part of a value.
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // Advances before the name is compared, so that the continue below cannot meet the same
        // pair again.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t equals = pair.find('=');
        if (PercentDecode(pair.substr(0, equals)) != name) continue;
        if (equals == std::string_view::npos) return std::string();
        return PercentDecode(pair.substr(equals + 1));
    }
    return std::nullopt;
}

std::string PrintablePath(std::string_view target) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string_view path = target.substr(0, target.find('?'));
    std::string printable;
    printable.reserve(path.size());
    for (const char c : path) {
        // Plain char may be signed: a byte such as 0xD9 would be negative and index outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F) {
            printable.push_back(c);
        } else {
            printable += {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
        }
    }
    return printable;
}

}  // namespace vemira::sandbox
