/*
 * Reads one answer as a state machine: Take spends each piece of bytes according to phase_, which
 * lives across calls, so a piece may end anywhere. ReadHead picks the body's phase from the status
 * and headers, TakeLine gathers the lines around chunks, and Keep stores or drops body bytes.
 * Begin has to come before the first Take of each answer, since it resets the phase and the
 * counters. When the connection closes, AtClose settles whether what was read is a whole answer.
 */
#include "service/load/http_answer_reader.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace vemira {
namespace {

// Bounds a head whose end has not come yet. Each interim answer's head counts anew, because
// ReadHead empties head_ after it.
constexpr std::size_t kMostHeadBytes = 64 * 1024;
constexpr std::size_t kMostLineBytes = 4096;

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Whether the comma-separated list `value` holds `token`; `last`: as its last item.
bool ListHas(std::string_view value, std::string_view token, bool last) {
    // Overwritten at each item, so after the loop it tells about the last one: with `last`, "gzip,
    // chunked" holds "chunked" and "chunked, gzip" does not. An empty value holds nothing.
    bool found = false;
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        found = SameNoCase(Trimmed(value.substr(0, comma)), token);
        if (found && !last) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return found;
}

}  // namespace

// The string stays the caller's and is kept by pointer, so it must outlive the last Take of this
// answer.
void HttpAnswerReader::Begin(std::string* body, std::int64_t maxBodyBytes) {
    body_ = body;
    body_->clear();
    maxBodyBytes_ = maxBodyBytes;
    phase_ = Phase::Head;
    head_.clear();
    line_.clear();
    anyByte_ = closes_ = false;
    status_ = 0;
    remaining_ = 0;
    fault_ = "";
}

HttpAnswerReader::Outcome HttpAnswerReader::Take(const char* data, std::size_t size) {
    if (size > 0) anyByte_ = true;
    while (size > 0) {
        switch (phase_) {
            case Phase::Head: {
                const std::size_t before = head_.size();
                head_.append(data, size);
                // The blank line may be split between pieces, so the search steps back three
                // bytes. With 100 bytes held that end in CR LF CR, a piece starting with LF is
                // searched from 97 and found there, and `used` is 97 + 4 - 100 = 1.
                const std::size_t end = head_.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
                if (end == std::string::npos) {
                    if (head_.size() > kMostHeadBytes) return Fail("the answer's head is too long");
                    return Outcome::More;
                }
                const std::size_t used = end + 4 - before;
                data += used;
                size -= used;
                // The whole piece was appended above; what follows the blank line is cut off here
                // and read as body, or as the next head, from `data`.
                head_.resize(end + 4);
                const Outcome outcome = ReadHead();
                if (outcome != Outcome::More) return outcome;
                break;
            }
            case Phase::Sized:
            case Phase::ChunkData: {
                // Takes no more than the body or chunk still lacks, so the bytes after it stay in
                // `data` for the next phase.
                const std::size_t part =
                    static_cast<std::size_t>(std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(size)));
                if (!Keep(data, part)) return Outcome::OverLimit;
                data += part;
                size -= part;
                remaining_ -= static_cast<std::int64_t>(part);
                // A sized body ends the answer, while a chunk's data is still followed by a line
                // end of its own.
                if (remaining_ == 0) phase_ = phase_ == Phase::Sized ? Phase::Done : Phase::ChunkDataEnd;
                break;
            }
            case Phase::ChunkSize:
            case Phase::ChunkDataEnd:
            case Phase::Trailer: {
                bool complete = false;
                if (const Outcome outcome = TakeLine(data, size, complete); outcome != Outcome::More) return outcome;
                // The part of the line read so far stays in line_, and the next piece continues
                // it.
                if (!complete) return Outcome::More;
                if (phase_ == Phase::ChunkDataEnd) {
                    // Only the line end may stand between a chunk's data and the next size line;
                    // any other text means the two sides disagree on where the chunk ends.
                    if (!line_.empty()) return Fail("a chunk is longer than its size line says");
                    phase_ = Phase::ChunkSize;
                } else if (phase_ == Phase::Trailer) {
                    if (line_.empty()) phase_ = Phase::Done;
                } else {
                    // Drops a chunk extension: "1a;name=x" leaves "1a", which is 26 bytes.
                    const std::string_view sizeText = Trimmed(std::string_view(line_).substr(0, line_.find(';')));
                    std::uint64_t chunk = 0;
                    const char* textEnd = sizeText.data() + sizeText.size();
                    const auto [end, error] = std::from_chars(sizeText.data(), textEnd, chunk, 16);
                    // The whole text must be digits: "0x1a" stops at the x and fails. The upper
                    // bound keeps the cast to the signed remaining_ from turning negative.
                    if (sizeText.empty() || error != std::errc() || end != textEnd ||
                        chunk > static_cast<std::uint64_t>(INT64_MAX))
                        return Fail("a chunk's size line is not a hexadecimal number");
                    remaining_ = static_cast<std::int64_t>(chunk);
                    // A chunk of size 0 ends the body; the trailer lines after it are read and
                    // dropped up to an empty one.
                    phase_ = chunk == 0 ? Phase::Trailer : Phase::ChunkData;
                }
                line_.clear();
                break;
            }
            // No byte count ends this body, so Take keeps answering More and only AtClose makes it
            // Done.
            case Phase::ToClose:
                if (!Keep(data, size)) return Outcome::OverLimit;
                size = 0;
                break;
            case Phase::Done:
                // More than the answer announced: the connection is not used again.
                closes_ = true;
                size = 0;
                break;
        }
    }
    return phase_ == Phase::Done ? Outcome::Done : Outcome::More;
}

// A close in any phase but ToClose and Done leaves the answer incomplete, which More tells the
// caller.
HttpAnswerReader::Outcome HttpAnswerReader::AtClose() {
    if (phase_ == Phase::ToClose) phase_ = Phase::Done;
    return phase_ == Phase::Done ? Outcome::Done : Outcome::More;
}

// Reads a line ending LF (its CR dropped) into line_, across pieces.
HttpAnswerReader::Outcome HttpAnswerReader::TakeLine(const char*& data, std::size_t& size, bool& complete) {
    const char* end = static_cast<const char*>(std::memchr(data, '\n', size));
    const std::size_t part = end ? static_cast<std::size_t>(end - data) : size;
    line_.append(data, part);
    complete = end != nullptr;
    data += end ? part + 1 : part;
    size -= end ? part + 1 : part;
    // Taken off line_ and not off `data`, because the CR may have come at the end of an earlier
    // piece.
    if (complete && !line_.empty() && line_.back() == '\r') line_.pop_back();
    // Checked for unfinished lines too, so a line that never ends cannot grow the buffer without
    // bound.
    if (line_.size() > kMostLineBytes) return Fail("a chunk's line is too long");
    return Outcome::More;
}

bool HttpAnswerReader::Keep(const char* data, std::size_t size) {
    if (!Success()) return true;  // read only to keep the connection usable
    // Compared before appending and against the total so far, so many small chunks are held to the
    // same limit as one big body. A piece that would pass it is refused whole.
    if (static_cast<std::int64_t>(body_->size() + size) > maxBodyBytes_) {
        return false;
    }
    body_->append(data, size);
    return true;
}

HttpAnswerReader::Outcome HttpAnswerReader::ReadHead() {
    const std::string_view head(head_);
    // "HTTP/1.x NNN reason"
    if (head.size() < 12 || head.substr(0, 7) != "HTTP/1." || head[8] != ' ' ||
        !std::all_of(head.begin() + 9, head.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }) ||
        (head.size() > 12 && head[12] != ' ' && head[12] != '\r'))
        return Fail("the answer does not start with an HTTP/1.x status line");
    const bool http10 = head[7] == '0';
    status_ = (head[9] - '0') * 100 + (head[10] - '0') * 10 + (head[11] - '0');

    std::int64_t contentLength = -1;
    bool chunked = false, close = false, keepAlive = false;
    std::size_t at = head.find("\r\n") + 2;
    // The head ends with two line ends, and the last of them, the blank line, is not a header: the
    // loop stops in front of it. A head without headers starts there already.
    while (at < head.size() - 2) {
        const std::size_t lineEnd = head.find("\r\n", at);
        const std::string_view line = head.substr(at, lineEnd - at);
        at = lineEnd + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return Fail("a header line of the answer has no colon");
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trimmed(line.substr(colon + 1));
        if (SameNoCase(name, "content-length")) {
            std::int64_t length = -1;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (value.empty() || error != std::errc() || end != value.data() + value.size() || length < 0)
                return Fail("the answer's Content-Length is not one whole number");
            // The same length given twice is accepted.
            if (contentLength >= 0 && contentLength != length)
                return Fail("the answer has two different Content-Length headers: its length is ambiguous");
            contentLength = length;
        } else if (SameNoCase(name, "transfer-encoding")) {
            // A list such as "gzip, chunked" is refused, as nothing here undoes another coding.
            if (!ListHas(value, "chunked", true) || value.find(',') != std::string_view::npos)
                return Fail("the answer's Transfer-Encoding is not chunked alone");
            chunked = true;
        } else if (SameNoCase(name, "connection")) {
            // Gathered over all Connection headers, as the header may come more than once.
            close = close || ListHas(value, "close", false);
            keepAlive = keepAlive || ListHas(value, "keep-alive", false);
        }
    }
    if (status_ >= 100 && status_ <= 199) {
        if (status_ == 101) return Fail("the service switched protocols");
        // phase_ stays Head, so Take goes on with the bytes left in the same piece as a new head.
        head_.clear();  // an interim answer: the real one follows
        return Outcome::More;
    }
    // HTTP/1.0 closes unless keep-alive is named; later 1.x versions stay open unless close is.
    closes_ = close || (http10 && !keepAlive);
    // These two have no body, whatever their length headers say, so this comes before those are
    // looked at. Chunked likewise goes before a Content-Length.
    if (status_ == 204 || status_ == 304) {
        phase_ = Phase::Done;
    } else if (chunked) {
        phase_ = Phase::ChunkSize;
    } else if (contentLength >= 0) {
        remaining_ = contentLength;
        phase_ = contentLength == 0 ? Phase::Done : Phase::Sized;
        if (contentLength > maxBodyBytes_) return Outcome::OverLimit;  // whatever the status, as libcurl
        // Stands after the limit check, so an announced length cannot reserve more than
        // maxBodyBytes_.
        if (Success()) body_->reserve(static_cast<std::size_t>(contentLength));
    } else {
        phase_ = Phase::ToClose;
        closes_ = true;
    }
    return Outcome::More;
}

}  // namespace vemira
