// FormatPayload on any bytes: it must return, its layout must lay out to itself, and it
// must agree with RapidJSON's strict reader on what is JSON, except where the two differ
// by design (numbers RapidJSON cannot hold, lone surrogate escapes, a NUL byte, which
// RapidJSON takes for the end of the text).
// RapidJSON 1.1 offsets a null pointer when its stack first grows (internal/stack.h),
// which UBSan reports on every parse; that check is off for its code alone.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/client/Vemira_Test.h"

namespace {

[[noreturn]] void Finding(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// RapidJSON's verdict on the text, or nothing where it cannot judge it as we do.
enum class Verdict { kJson, kNotJson, kUndecided };

Verdict RapidJsonVerdict(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // its streams keep the mark
    if (text.find('\0') != std::string_view::npos) return Verdict::kUndecided;
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::Reader reader;
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(
            stream, handler);
    if (!result.IsError()) return Verdict::kJson;
    switch (result.Code()) {
        case rapidjson::kParseErrorNumberTooBig:
        case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
            return Verdict::kUndecided;
        default:
            return Verdict::kNotJson;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string formatted;
    std::string error;
    const bool accepted = vemira::FormatPayload(text, formatted, error);
    const Verdict verdict = RapidJsonVerdict(text);
    if (!accepted) {
        if (error.empty()) Finding("refused without an error", std::string(text));
        if (verdict == Verdict::kJson) Finding("refused what RapidJSON reads", error);
        return 0;
    }
    if (verdict == Verdict::kNotJson) Finding("accepted what RapidJSON refuses", std::string(text));

    std::string again;
    if (!vemira::FormatPayload(formatted, again, error)) Finding("refused its own layout", error);
    if (again != formatted) Finding("layout of the layout differs", again);
    return 0;
}
