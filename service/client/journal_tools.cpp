/*
 * Renders a journal entry as one JSON object and sends a recorded request again. Rendering appends
 * members that each end in a comma, and the closing brace then replaces the last comma. Sending
 * again branches on the recorded method: a POST is submitted and its answer read for a verdict,
 * while any other method is fetched as a list. Standard exceptions from either branch become error
 * text in the result.
 */
#include "service/client/journal_tools.h"

#include <exception>

#include "service/base/utf8.h"
#include "service/client/submit_answer.h"
#include "service/client/Vemira_Test.h"
#include "service/journal/journal.h"
#include "service/json/compact_json_writer.h"

namespace vemira::journal {
namespace {

// The key is written without escaping, so it must be a plain literal. The text is copied first
// because the UTF-8 repair works in place and has to come before the escaping.
void AddText(std::string& out, const char* key, std::string_view text) {
    out += '"';
    out += key;
    out += "\":";
    std::string valid(text);
    utf8::ReplaceInvalidSequences(valid);
    AppendAsciiJsonString(out, valid);
    out += ',';
}
void AddNumber(std::string& out, const char* key, std::int64_t value) {
    out += '"';
    out += key;
    out += "\":" + std::to_string(value) + ",";
}

}  // namespace

std::string EntryJson(const Entry& entry, bool bodies, bool mask) {
    // Filled only when masking is asked for: the caller's entry stays unmasked, and an unmasked
    // call copies no bodies.
    Entry masked;
    if (mask) {
        masked = entry;
        MaskEntry(masked);
    }
    const Entry& e = mask ? masked : entry;
    std::string out = "{";
    AddNumber(out, "id", e.id);
    AddText(out, "started", UtcText(e.startedUs));
    AddNumber(out, "duration_us", e.durationUs);
    AddNumber(out, "connect_us", e.timing.connectUs);
    AddNumber(out, "tls_us", e.timing.tlsUs);
    AddNumber(out, "first_byte_us", e.timing.firstByteUs);
    AddNumber(out, "total_us", e.timing.totalUs);
    AddText(out, "base_address", e.baseAddress);
    AddText(out, "method", e.method);
    AddText(out, "path", e.path);
    AddText(out, "query", e.query);
    AddText(out, "kind", e.kind);
    AddNumber(out, "http_status", e.httpStatus);
    AddText(out, "outcome", e.outcome);
    AddText(out, "error", e.errorText);
    if (e.verdict) {
        out += "\"verdict\":{";
        AddText(out, "error_Msg", e.verdict->error_Msg);
        AddText(out, "error_Code", e.verdict->error_Code);
        AddText(out, "complemantary_Msg", e.verdict->complemantary_Msg);
        AddText(out, "head_EPRSC_ID", e.verdict->head_EPRSC_ID);
        // Overwrites the comma after the last member, so the nested object closes properly; the
        // next line adds the comma that separates it from what follows.
        out.back() = '}';
        out += ',';
    }
    AddNumber(out, "request_bytes", e.requestBytes);
    AddNumber(out, "answer_bytes", e.answerBytes);
    if (bodies) {
        AddText(out, "request", e.request);
        AddText(out, "answer", e.answer);
    }
    out.back() = '}';
    return out;
}

SentAgain SendAgain(const Entry& entry) {
    SentAgain sent;
    try {
        const std::string address = ServiceBaseAddress() + entry.path;
        if (entry.method == "POST") {
            // Set before the exchange, because the handler below uses it to choose which error
            // field receives the message.
            sent.submission = true;
            ExchangeLabel label(entry.kind, true);
            Text answer, failure;
            const bool exchanged = PostToService(answer, failure, entry.request, false);
            // Only a failure without an answer ends here. When a failed exchange still brought an
            // answer, that answer is read, since it may hold a verdict.
            if (!exchanged && answer.empty()) {
                sent.outcome.error = failure;
                return sent;
            }
            Text unreadable;
            if (!ReadSubmitAnswer(answer, sent.outcome.verdict, unreadable)) {
                label.SetUnreadable(unreadable);
                sent.outcome.error = unreadable;
                return sent;
            }
            label.SetVerdict(sent.outcome.verdict);
            // Set only once the answer has been read, so ReportLines does not print an unread
            // verdict.
            sent.outcome.verdictRead = true;
            return sent;
        }
        const ExchangeLabel label(entry.kind, false);
        // The question mark is added here, and only for a query that is not empty: "a=1" is sent
        // as "?a=1".
        GetFromService(address, entry.query.empty() ? std::string() : "?" + entry.query, sent.answer, sent.error,
                       false);
    } catch (const std::exception& e) {
        (sent.submission ? sent.outcome.error : sent.error) = std::string("sending again failed: ") + e.what();
    }
    return sent;
}

}  // namespace vemira::journal
