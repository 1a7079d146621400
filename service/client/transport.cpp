// PostToService, GetFromService and AddQueryParam: the service client's only road to the
// network, and the exchange log that records it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "service/base/memory_pages.h"
#include "service/base/platform.h"
#include "service/base/settings.h"
#include "service/base/utf8.h"
#include "service/client/exchange_log.h"
#include "service/client/transport.h"
#include "service/client/Vemira_Test.h"
#include "service/journal/journal.h"
#include "service/json/format_payload.h"
#include "service/net/curl_exchange.h"

namespace vemira {
namespace {

constexpr const char* kSubmitPath = "/api/SendEpresc";

// Decodes the answer bytes as UTF-8 and pretty-prints them into `answer`. The bytes are
// given back to the system as the layout passes them: a long answer is then held about
// once, not raw and laid out at the same time. Bytes that are to be kept (the journal's)
// are only read, and copied only to mend text that is not UTF-8. With `growing`, another
// thread reads the layout as it is written into `answer`.
bool ReadAnswer(std::string& bytes, bool keep, Text& answer, Text& error, detail::GrowingLayout* growing = nullptr) {
    bool laidOut = false;
    if (keep && utf8::IsValid(bytes)) {
        laidOut = growing ? detail::FormatPayloadGrowing(bytes, answer, error, growing)
                          : FormatExchangedPayload(bytes, answer, error);
    } else {
        std::string mended = keep ? bytes : std::string();
        std::string& text = keep ? mended : bytes;
        utf8::ReplaceInvalidSequences(text);
        laidOut = detail::FormatPayloadGivingBack(text, answer, error, nullptr, growing);
        std::string().swap(text);  // frees the raw copy (an assignment would keep its buffer)
    }
    if (!laidOut) error = "the service's answer: " + error;
    return laidOut;
}

bool Failed(const std::exception& e, Text& error) {
    error = std::string("the exchange failed: ") + e.what();
    return false;
}

// The threads that lay out and pack an answer beside the one that reads it give way to a
// user's window: two of them with the reader are more than two cores.
constexpr int kHelperNiceness = 5;

// A list answer this large is read as it is laid out, when a reader is given.
constexpr std::size_t kReadAsLaidOutBytes = std::size_t{1} << 20;

// The room of a layout read as it grows, reserved (not touched) before the layout begins;
// false when the system will not give that much address space.
bool ReserveGrowingRoom(Text& formatted) {
    try {
        formatted.reserve(detail::kGrowingLayoutRoom + 64);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// A list's answer this large is compressed for the journal while it is laid out.
constexpr std::size_t kPackAheadBytes = std::size_t{1} << 20;

// With the journal on, a large list answer (the journal keeps it, and searches only a
// submission's) is compressed for the journal on a thread of its own while it is laid out
// here, and its pages go back behind both: the raw answer, its layout and the records read
// from that are then never all held at once. Answers that are not UTF-8 are mended on a
// copy as ReadAnswer does; so is everything when no thread can be started.
bool ReadAnswerPackingAhead(journal::Entry& entry, Text& answer, Text& error, detail::GrowingLayout* growing) {
    if (entry.method != "GET" || entry.answer.size() <= kPackAheadBytes || !utf8::IsValid(entry.answer))
        return ReadAnswer(entry.answer, true, answer, error, growing);
    std::atomic<std::size_t> packedUpTo{0};
    std::string frame;
    std::jthread packer;
    try {
        packer = std::jthread([&] {
            platform::LowerThisThreadsPriority(kHelperNiceness);
            try {
                frame = journal::PackBodies(entry.request, entry.answer, &packedUpTo);
            } catch (const std::bad_alloc&) {
                frame.clear();  // told apart below by how far the packing got
            }
            packedUpTo.fetch_or(memory_pages::kReaderEnded, std::memory_order_release);  // the layout waits no more
            packedUpTo.notify_all();
        });
    } catch (const std::system_error&) {
        return ReadAnswer(entry.answer, true, answer, error, growing);
    }
    const bool laidOut = detail::FormatPayloadGivingBack(entry.answer, answer, error, &packedUpTo, growing);
    packer.join();
    entry.requestBytes = static_cast<std::int64_t>(entry.request.size());
    entry.answerBytes = static_cast<std::int64_t>(entry.answer.size());
    if (!frame.empty() || (packedUpTo.load() & ~memory_pages::kReaderEnded) > 0) {
        // Given back behind the packer, the answer now reads as zeros in part: the frame
        // alone holds it (a packing that failed midway, out of memory, leaves it unkept).
        entry.packedBody = std::move(frame);
        std::string().swap(entry.answer);
    }
    if (!laidOut) error = "the service's answer: " + error;
    return laidOut;
}

// Lays out the answer that `bytes` holds into `formatted`, with `growing` as ReadAnswer has
// it. With the journal on, the bytes move into `entry` first: the journal keeps the answer
// as it came, and it is laid out from there.
bool LayOutAnswer(bool journalOn, std::string& bytes, journal::Entry& entry, Text& formatted, Text& failure,
                  detail::GrowingLayout* growing) {
    if (!journalOn) return ReadAnswer(bytes, false, formatted, failure, growing);
    entry.answer = std::move(bytes);
    return ReadAnswerPackingAhead(entry, formatted, failure, growing);
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

// RFC 3986 percent-encoding: an operator's text can neither add a parameter nor cut the
// address short.
std::string PercentEncoded(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const unsigned char c : text) {
        if (IsUnreserved(c)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

std::string Trimmed(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
    return text.substr(first, last - first);
}

// libcurl is allowed https only; a plainer answer than its "Protocol not supported".
bool IsHttpsAddress(const std::string& address, Text& error) {
    static constexpr std::string_view kScheme = "https://";
    const bool https = address.size() >= kScheme.size() &&
                       std::equal(kScheme.begin(), kScheme.end(), address.begin(), [](char a, char b) {
                           return a == std::tolower(static_cast<unsigned char>(b));
                       });
    if (!https)
        error = "only https addresses are accepted, not \"" + address +
                "\" (the base address is VEMIRA_SERVICE_URL's, when set)";
    return https;
}

// The journal's entry of an exchange to `address` (base address, path and query apart).
journal::Entry JournalEntry(const char* method, const std::string& address, std::string_view body) {
    journal::Entry entry;
    entry.method = method;
    const size_t scheme = address.find("://");
    const size_t pathStart = address.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    entry.baseAddress = address.substr(0, pathStart);
    if (pathStart != std::string::npos) {
        const size_t question = address.find('?', pathStart);
        entry.path = address.substr(pathStart, question == std::string::npos ? std::string::npos : question - pathStart);
        if (question != std::string::npos) entry.query = address.substr(question + 1);
    }
    entry.request = body;
    return entry;
}

// Runs one exchange with `send`, then pretty-prints the answer into `answer` and leaves it
// in the log file `outputLog` when asked. No failure escapes: it becomes the error text.
// The journal is handed what went and came (a copy of the request, the answer itself);
// writing it is another thread's work. Given `read`, a large answer is laid out on a thread
// of its own while `read` reads the layout here (`readAsLaidOut` then set, `answer` empty).
template <class Send>
bool Exchange(Send send, const char* outputLog, bool saveLog, journal::Entry& entry, Text& answer, Text& error,
              const detail::GrowingLayoutReader* read = nullptr, bool* readAsLaidOut = nullptr) {
    const bool journalOn = journal::IsOn();
    if (journalOn) journal::OpenAhead();
    const auto wallStart = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    entry.startedUs =
        std::chrono::duration_cast<std::chrono::microseconds>(wallStart.time_since_epoch()).count();
    std::string bytes;
    Text failure;
    bool sent = false;
    {
        CurlExchange exchange;  // released before the answer is worked on
        if (journalOn) exchange.KeepDiscardedBody();
        sent = send(exchange, bytes, failure);
        entry.durationUs =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        if (journalOn) {
            entry.timing = exchange.PhaseTimes();
            entry.httpStatus = static_cast<int>(exchange.Status());
            if (!sent) entry.answer = exchange.TakeDiscardedBody();
        }
    }
    if (!sent) {
        error = failure;
        if (journalOn) journal::RecordExchange(std::move(entry), failure);
        return false;
    }
    Text formatted;
    if (read && !saveLog && bytes.size() > kReadAsLaidOutBytes && ReserveGrowingRoom(formatted)) {
        *readAsLaidOut = true;
        detail::GrowingLayout growing;
        growing.expectedBytes = 2 * bytes.size();
        bool laidOut = false;
        {
            std::jthread writer([&] {
                platform::LowerThisThreadsPriority(kHelperNiceness);
                try {
                    laidOut = LayOutAnswer(journalOn, bytes, entry, formatted, failure, &growing);
                } catch (const std::exception& e) {
                    laidOut = Failed(e, failure);
                }
                growing.End(laidOut, laidOut ? formatted.size() : 0);
            });
            (*read)(growing);
        }
        Text().swap(formatted);
        // Recorded here, on the thread whose label names the exchange.
        if (journalOn) journal::RecordExchange(std::move(entry), laidOut ? std::string() : failure);
        if (!laidOut) error = failure;
        return laidOut;
    }
    const bool laidOut = LayOutAnswer(journalOn, bytes, entry, formatted, failure, nullptr);
    if (journalOn) journal::RecordExchange(std::move(entry), laidOut ? std::string() : failure);
    if (!laidOut) {
        error = failure;
        return false;
    }
    // The answer is handed over even when its log file cannot be written: a submission's
    // answer tells that the prescription is registered, which must not be lost.
    const bool logged = !saveLog || exchange_log::Write(outputLog, formatted, error);
    answer.swap(formatted);
    return logged;
}

}  // namespace

Text ServiceBaseAddress() { return settings::ServiceBaseAddress(); }

bool SubmissionAddress(std::string& address, std::string& error) {
    address = ServiceBaseAddress() + kSubmitPath;
    return IsHttpsAddress(address, error);
}

bool PostToService(Text& answer, Text& error, const Text& body, bool saveLog) try {
    std::string address;
    if (!SubmissionAddress(address, error)) return false;
    if (saveLog) {
        Text request, failure;
        if (!FormatPayload(body, request, failure)) {
            error = "the request: " + failure;
            return false;
        }
        if (!exchange_log::Write(exchange_log::kPostInput, request, error)) return false;
    }
    journal::Entry entry = JournalEntry("POST", address, body);
    return Exchange([&](CurlExchange& exchange, std::string& bytes, Text& failure) {
        return exchange.Post(address, body, bytes, failure);
    }, exchange_log::kPostOutput, saveLog, entry, answer, error);
} catch (const std::exception& e) {
    return Failed(e, error);
}

bool GetFromService(const Text& address, const Text& query, Text& answer, Text& error,
                    bool saveLog) {
    bool readAsLaidOut = false;
    return detail::GetFromServiceReadingLayout(address, query, saveLog, answer, error, nullptr, readAsLaidOut);
}

bool detail::GetFromServiceReadingLayout(const Text& address, const Text& query, bool saveLog, Text& answer,
                                         Text& error, const GrowingLayoutReader& read, bool& readAsLaidOut) try {
    readAsLaidOut = false;
    const std::string requested = address + query;
    if (!IsHttpsAddress(requested, error)) return false;
    if (saveLog && !exchange_log::Write(exchange_log::kGetInput, requested, error)) return false;
    journal::Entry entry = JournalEntry("GET", requested, {});
    return Exchange([&](CurlExchange& exchange, std::string& bytes, Text& failure) {
        return exchange.Get(requested, bytes, failure);
    }, exchange_log::kGetOutput, saveLog, entry, answer, error, read ? &read : nullptr, &readAsLaidOut);
} catch (const std::exception& e) {
    return Failed(e, error);
}

void AddQueryParam(Text& query, const Text& name, const Text& value) {
    const std::string trimmed = Trimmed(query);
    const std::string parameter = PercentEncoded(name) + "=" + PercentEncoded(value);
    query = trimmed.empty() ? "/?" + parameter : trimmed + "&" + parameter;
}

}  // namespace vemira
