// One exchange as the journal keeps it, and the questions asked of the journal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/base/service_records.h"
#include "service/net/exchange_timings.h"

namespace vemira::journal {

// The exchange's phases, as the transport measured them.
using Timing = ExchangeTimings;

// "accepted": an answer in 2xx (for a submission, with error_Code "0"); "rejected": the
// service said no (a status outside 2xx, or a submission's error_Code other than "0");
// "failed": no answer arrived, or it could not be read.
inline constexpr const char* kAccepted = "accepted";
inline constexpr const char* kRejected = "rejected";
inline constexpr const char* kFailed = "failed";

struct Entry {
    std::int64_t id = 0;          // given by the journal
    std::int64_t startedUs = 0;   // Unix time (UTC) in microseconds
    std::int64_t durationUs = 0;  // as the caller waited for it
    Timing timing;
    std::string baseAddress;  // "https://host:port"
    std::string method;       // "POST" or "GET"
    std::string path;         // "/api/SendEpresc"
    std::string query;        // after "?", as sent
    std::string kind;         // a submission's kind ("visit") or a list's name ("services")
    int httpStatus = 0;       // 0: no HTTP answer
    std::string errorText;    // empty when the exchange succeeded
    std::optional<TOutPutWebServie> verdict;  // a submission's four values, when read
    std::string outcome;      // kAccepted, kRejected or kFailed
    std::string request;      // the body exactly as sent (empty for a GET)
    std::string answer;       // the body exactly as received, whatever its status
    std::int64_t requestBytes = 0;
    std::int64_t answerBytes = 0;
    // Request and answer already compressed into the one frame the journal keeps (a large
    // list, packed while it was laid out); `answer` is then empty and the two sizes above
    // are set. Empty when the journal compresses the bodies itself.
    std::string packedBody;
};

// Fills `outcome` from the status, the error and the verdict.
void SetOutcome(Entry& entry);

// Which entries a listing shows, newest first.
struct Filter {
    std::string search;            // words typed by a user; empty: no search
    std::optional<std::int64_t> sinceUs;  // started at or after
    std::optional<std::int64_t> untilUs;  // started before
    std::string kind;              // empty: every kind
    std::string outcome;           // empty: every outcome
    std::int64_t beforeId = 0;     // > 0: only entries older than this id (paging)
    std::int64_t afterId = 0;      // > 0: only entries newer than this id (paging)
    bool oldestFirst = false;      // the order of List (limit and offset count from that end)
    std::int64_t limit = -1;       // < 0: no limit
    std::int64_t offset = 0;
};

// "2026-12-16T09:18:25.123Z"
std::string UtcText(std::int64_t unixUs);
// Reads "2026-12-16", "2026-12-16T09:18", "2026-12-16T09:18:25" (Z optional, UTC) or a
// number of Unix seconds. False when the text is none of these.
bool ParseUtcText(const std::string& text, std::int64_t& unixUs);

}  // namespace vemira::journal
