// vemira-sandbox's server: a local HTTPS stand-in for the insurer's prescription service.
// It serves the reference lists, checks submitted prescriptions, and records every request
// that reached it so that tests can see exactly what a client sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sandbox/catalog.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace vemira::sandbox {

struct SandboxOptions {
    std::string certFile, keyFile, dataDir;
    std::string largeServiceType;  // when set, that type's list holds largeCount services
    int largeCount = 100000;
    std::string clientAuthorityFile;  // when set, a client certificate from these authorities is required
    // A target that misbehaves on purpose, for load tests: every Nth answer held back for
    // stallMs, every Nth an HTTP 500 (0: never). Answers are counted across all requests.
    int stallEvery = 0;
    int stallMs = 0;
    int failEvery = 0;
};

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query exactly as received, undecoded
    std::string path;    // the path, percent-decoded
    std::string body;
    // Header names as received. httplib hands them over ordered by name (repeats of one
    // name keep their order) and with %XX sequences in values already decoded.
    std::vector<std::pair<std::string, std::string>> headers;
};

class SandboxServer {
public:
    explicit SandboxServer(SandboxOptions options);
    ~SandboxServer();
    SandboxServer(const SandboxServer&) = delete;
    SandboxServer& operator=(const SandboxServer&) = delete;

    // Loads the lists, binds 127.0.0.1:`port` (0: any free port) and serves on a thread of
    // its own. Returns once connections are accepted; false with `error` set otherwise.
    bool Start(int port, std::string& error);
    int Port() const { return port_; }
    void Stop();

    std::vector<RecordedRequest> Requests() const;
    void ClearRequests();

private:
    std::unique_ptr<httplib::SSLServer> NewServer(std::string& error);
    static int Bind(httplib::SSLServer& server, int port, std::string& error);
    void Run(std::unique_ptr<httplib::SSLServer> server);
    void Handle(const httplib::Request& request, httplib::Response& response);
    void Record(const httplib::Request& request);
    void AnswerSubmission(const httplib::Request& request, httplib::Response& response);

    const SandboxOptions options_;
    Catalog catalog_;

    std::mutex lifecycleMutex_;  // Start and Stop
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    std::atomic<int> port_{0};

    mutable std::mutex requestsMutex_;
    std::vector<RecordedRequest> requests_;

    std::atomic<std::uint64_t> nextPrescriptionId_;
    std::atomic<std::uint64_t> answers_{0};
};

}  // namespace vemira::sandbox
