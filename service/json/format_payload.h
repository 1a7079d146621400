// FormatPayload (the public header Vemira_Test.h includes this one), and the internals of
// it that tests reach.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/base/text.h"
#include "service/json/growing_layout.h"

namespace vemira {

// Pretty-prints one JSON value in the exchange log's layout. Returns false with `error`
// set when `json` is not exactly one JSON value.
bool FormatPayload(std::string_view json, Text& formatted, Text& error);

// FormatPayload for a body that went to or came from the service (an answer, a journalled
// exchange): also refused, with `error` saying so, when its arrays and objects nest deeper
// than 256 levels. A file given to `vemira format` is bounded by its layout's size alone.
bool FormatExchangedPayload(std::string_view json, Text& formatted, Text& error);

}  // namespace vemira

namespace vemira::detail {

// The largest layout FormatPayload writes. Answers are at most a few hundred megabytes
// laid out, but the layout of deeply nested text grows with the square of the depth
// (100,000 nested arrays would take about 30 GB), so some bound is needed.
inline constexpr std::size_t kMaxFormattedBytes = std::size_t{1} << 30;

// The deepest nesting of arrays and objects laid out from an exchange. The service's
// answers nest a handful of levels; a small answer nested 18,000 deep would lay out to a
// gigabyte, so deeper text is refused as soon as the scanner reaches that depth.
inline constexpr std::size_t kMaxAnswerDepth = 256;
inline constexpr std::size_t kNoDepthBound = SIZE_MAX;

// FormatPayload with other bounds on the layout's size and on the nesting.
bool FormatPayloadWithin(std::string_view json, Text& formatted, Text& error,
                         std::size_t maxFormattedBytes, std::size_t maxDepth = kNoDepthBound);

// The two forms below lay out answers, and refuse them nested deeper than kMaxAnswerDepth.

// FormatPayload of a text that is only freed afterwards (an answer's raw bytes): the pages
// of `json` the scanner has passed are given back to the system on the way, so the layout
// grows while the text shrinks. Same layout and same errors; `json` is spoiled. With
// `alsoReading`, the bytes of `json` that another thread has read so far: only pages
// behind both readers go back.
bool FormatPayloadGivingBack(std::string& json, Text& formatted, Text& error,
                             const std::atomic<std::size_t>* alsoReading = nullptr, GrowingLayout* growing = nullptr);

// FormatPayload read by another thread as it is written (`growing`, when not null): the
// room is reserved once at the bound and never moves, so `formatted` should hold that
// capacity already (else reserving it is the first step, and may fail for want of memory).
bool FormatPayloadGrowing(std::string_view json, Text& formatted, Text& error, GrowingLayout* growing);

// The first `headBytes` of the layout of `json` (cut where the room ran out, perhaps
// inside a character) and the size of the whole layout, in one pass that writes no more
// than the head: for a window that shows the start of an answer of many megabytes. Refused
// past kMaxAnswerDepth, as the answers are.
bool FormatPayloadHead(std::string_view json, std::size_t headBytes, Text& head, std::size_t& wholeBytes,
                       Text& error);

// The room a layout read as it grows is given: FormatPayloadGrowing's and the giving-back
// form's when given a reader.
inline constexpr std::size_t kGrowingLayoutRoom = kMaxFormattedBytes;

}  // namespace vemira::detail
