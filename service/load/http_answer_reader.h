// Reads an HTTP/1.1 answer as its bytes arrive, in pieces of any size: the status line
// and head, then a body announced by Content-Length, sent in chunks, or running to the
// connection's close. Interim 1xx answers are skipped. A 2xx body goes to the caller's
// string, checked against the answer size limit as it grows; any other body is read only
// to keep the connection usable. Its buffers are kept from one answer to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vemira {

class HttpAnswerReader {
public:
    enum class Outcome { More, Done, Malformed, OverLimit };

    // Starts reading a new answer into `body` (cleared).
    void Begin(std::string* body, std::int64_t maxBodyBytes);
    // Takes the next bytes; all of them are used unless the outcome is not More.
    Outcome Take(const char* data, std::size_t size);
    // The connection closed: Done when the body ran to the close, else More (cut short).
    Outcome AtClose();

    bool AnyByte() const { return anyByte_; }
    bool HeadRead() const { return phase_ != Phase::Head; }
    long Status() const { return status_; }
    bool Success() const { return status_ >= 200 && status_ <= 299; }
    // The service closes the connection after this answer.
    bool Closes() const { return closes_; }
    // For the error text of an answer cut short: the body's bytes still expected (-1 when
    // not known, as for a chunked body).
    std::int64_t BytesMissing() const { return phase_ == Phase::Sized ? remaining_ : -1; }
    const char* Fault() const { return fault_; }

private:
    enum class Phase { Head, Sized, ChunkSize, ChunkData, ChunkDataEnd, Trailer, ToClose, Done };
    Outcome ReadHead();
    Outcome Fail(const char* fault) {
        fault_ = fault;
        return Outcome::Malformed;
    }
    bool Keep(const char* data, std::size_t size);
    Outcome TakeLine(const char*& data, std::size_t& size, bool& complete);

    std::string* body_ = nullptr;
    std::int64_t maxBodyBytes_ = 0;
    Phase phase_ = Phase::Head;
    std::string head_;  // the head, or the chunk line being read
    std::string line_;
    bool anyByte_ = false;
    bool closes_ = false;
    long status_ = 0;
    std::int64_t remaining_ = 0;
    const char* fault_ = "";
};

}  // namespace vemira
