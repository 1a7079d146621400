#include "sandbox/sandbox_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <chrono>
#include <ctime>
#include <string_view>

#include <sys/socket.h>

#include <httplib.h>
#include <rapidjson/document.h>

#include "sandbox/answer_frames.h"
#include "sandbox/query.h"
#include "sandbox/submission_checks.h"

namespace vemira::sandbox {

namespace {

// Matches every path, line breaks included, so that every request reaches Handle().
constexpr const char* kAnyPath = "[\\s\\S]*";

// httplib adds these to the request's headers; no client sent them.
constexpr std::string_view kAddedHeaders[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",
                                              "LOCAL_PORT"};

// Bodies go out through a content provider so that a large list is neither copied nor
// compressed per request.
void Send(httplib::Response& response, int status, std::shared_ptr<const std::string> body) {
    response.status = status;
    const std::size_t size = body->size();
    response.set_content_provider(
        size, kJsonContentType,
        [body = std::move(body)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(body->data() + offset, length);
        });
}

void Send(httplib::Response& response, int status, std::string body) {
    Send(response, status, std::make_shared<const std::string>(std::move(body)));
}

// A body the catalog owns; it lives until the server has stopped.
void SendStored(httplib::Response& response, const std::string& body) {
    Send(response, 200, std::shared_ptr<const std::string>(std::shared_ptr<void>(), &body));
}

void SendError(httplib::Response& response, int status, std::string_view message,
               const httplib::Request& request) {
    Send(response, status, ErrorAnswer(status, message, PrintablePath(request.target), Timestamp()));
}

// The reference lists, by path.
struct ListRoute {
    std::string_view path;
    const std::string& (Catalog::*answer)() const;
};
constexpr ListRoute kListRoutes[] = {
    {"/api/ws-prescription-type", &Catalog::PrescriptionTypesAnswer},
    {"/api/ws-service-type", &Catalog::ServiceTypesAnswer},
    {"/api/ws-par-taref", &Catalog::ParaclinicGroupsAnswer},
    {"/api/ws-drug-amount", &Catalog::DrugAmountsAnswer},
    {"/api/ws-drug-instruction", &Catalog::DrugInstructionsAnswer},
};
constexpr std::string_view kServicesPath = "/api/ws-services";
constexpr std::string_view kSubmitPath = "/api/SendEpresc";

// Ids differ between runs as well as within one: the start time picks the first one.
std::uint64_t FirstPrescriptionId() {
    return 100000000000ULL + static_cast<std::uint64_t>(std::time(nullptr) % 100000) * 1000000ULL;
}

}  // namespace

SandboxServer::SandboxServer(SandboxOptions options)
    : options_(std::move(options)), nextPrescriptionId_(FirstPrescriptionId()) {}

SandboxServer::~SandboxServer() { Stop(); }

bool SandboxServer::Start(int port, std::string& error) {
    std::lock_guard lock(lifecycleMutex_);
    if (server_) {
        error = "the sandbox is already running";
        return false;
    }
    if (!catalog_.Load(options_.dataDir, error)) return false;
    if (!options_.largeServiceType.empty()) catalog_.UseLargeServiceType(options_.largeServiceType, options_.largeCount);
    std::unique_ptr<httplib::SSLServer> server = NewServer(error);
    if (!server) return false;
    const int bound = Bind(*server, port, error);
    if (bound < 0) return false;
    Run(std::move(server));
    port_ = bound;
    return true;
}

// An HTTPS server with the sandbox's certificate, every method of every path routed to
// Handle, and the socket options the answers need; null with `error` set when the
// certificate cannot be used.
std::unique_ptr<httplib::SSLServer> SandboxServer::NewServer(std::string& error) {
    const char* clientAuthorities =
        options_.clientAuthorityFile.empty() ? nullptr : options_.clientAuthorityFile.c_str();
    auto server = std::make_unique<httplib::SSLServer>(options_.certFile.c_str(), options_.keyFile.c_str(),
                                                       clientAuthorities);
    if (!server->is_valid()) {
        error = "cannot use the certificate " + options_.certFile + " with the key " + options_.keyFile +
                (clientAuthorities ? " and the client authorities " + options_.clientAuthorityFile : "");
        return nullptr;
    }
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        Handle(request, response);
    };
    server->Get(kAnyPath, handler);
    server->Post(kAnyPath, handler);
    server->Put(kAnyPath, handler);
    server->Patch(kAnyPath, handler);
    server->Delete(kAnyPath, handler);
    server->Options(kAnyPath, handler);
    // Requests httplib turns away itself (a malformed request line, say) get a JSON body too.
    server->set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& request, httplib::Response& response) {
            if (response.has_header("Content-Type")) return httplib::Server::HandlerResponse::Unhandled;
            SendError(response, response.status, "درخواست نامعتبر است", request);
            return httplib::Server::HandlerResponse::Handled;
        }));
    // httplib's default adds SO_REUSEPORT, which would let a second sandbox share a port
    // that is in use; SO_REUSEADDR alone still allows a quick restart. TCP_NODELAY (taken
    // over by the accepted sockets): httplib writes head and body separately, and without
    // it the body waits for the client's delayed acknowledgement, some 40 ms an answer.
    server->set_socket_options([](socket_t socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // An idle kept-alive connection holds Stop() up to this long.
    server->set_keep_alive_timeout(1);
    // httplib closes a connection after 5 requests by default: a load's kept-alive
    // connections would then each make a TCP and TLS set-up every fifth request, which the
    // service does not do.
    server->set_keep_alive_max_count(1000000);
    return server;
}

// Binds loopback `port` (0: any free port); the port bound, or -1 with `error` set.
int SandboxServer::Bind(httplib::SSLServer& server, int port, std::string& error) {
    int bound = -1;
    if (port == 0)
        bound = server.bind_to_any_port("127.0.0.1");
    else if (server.bind_to_port("127.0.0.1", port))
        bound = port;
    if (bound < 0) error = "cannot listen on 127.0.0.1:" + std::to_string(port);
    return bound;
}

// Runs the accept loop on a thread of its own. The socket already listens; this waits
// only until the loop runs, so that Stop() is sure to end it.
void SandboxServer::Run(std::unique_ptr<httplib::SSLServer> server) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    server_ = std::move(server);
    thread_ = std::thread([server = server_.get(), finished] {
        server->listen_after_bind();
        *finished = true;
    });
    while (!server_->is_running() && !*finished) std::this_thread::yield();
}

void SandboxServer::Stop() {
    std::lock_guard lock(lifecycleMutex_);
    if (!server_) return;
    server_->stop();
    thread_.join();
    server_.reset();
}

std::vector<RecordedRequest> SandboxServer::Requests() const {
    std::lock_guard lock(requestsMutex_);
    return requests_;
}

void SandboxServer::ClearRequests() {
    std::lock_guard lock(requestsMutex_);
    requests_.clear();
}

void SandboxServer::Record(const httplib::Request& request) {
    RecordedRequest recorded{request.method, request.target, request.path, request.body, {}};
    for (const auto& [name, value] : request.headers) {
        bool added = false;
        for (const std::string_view own : kAddedHeaders) added = added || name == own;
        if (!added) recorded.headers.emplace_back(name, value);
    }
    std::lock_guard lock(requestsMutex_);
    requests_.push_back(std::move(recorded));
}

void SandboxServer::Handle(const httplib::Request& request, httplib::Response& response) {
    Record(request);
    const std::uint64_t answer = ++answers_;
    if (options_.stallEvery > 0 && answer % static_cast<std::uint64_t>(options_.stallEvery) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.stallMs));
    if (options_.failEvery > 0 && answer % static_cast<std::uint64_t>(options_.failEvery) == 0) {
        SendError(response, 500, "خطای داخلی سرور (--fail-every)", request);
        return;
    }

    // The service ignores one trailing "/": the client asks for "/api/ws-services/?...".
    std::string_view path = request.path;
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const bool isGet = request.method == "GET" || request.method == "HEAD";

    if (path == kSubmitPath) {
        if (request.method != "POST") {
            SendError(response, 405, "این مسیر فقط درخواست POST می پذیرد", request);
            return;
        }
        AnswerSubmission(request, response);
        return;
    }
    if (path == kServicesPath) {
        if (!isGet) {
            SendError(response, 405, "این مسیر فقط درخواست GET می پذیرد", request);
            return;
        }
        const std::string type = QueryValue(request.target, "serviceType").value_or("");
        SendStored(response, catalog_.ServicesAnswer(type));
        return;
    }
    for (const ListRoute& route : kListRoutes) {
        if (path != route.path) continue;
        if (!isGet) {
            SendError(response, 405, "این مسیر فقط درخواست GET می پذیرد", request);
            return;
        }
        SendStored(response, (catalog_.*route.answer)());
        return;
    }
    SendError(response, 404, "مسیر درخواست شده یافت نشد", request);
}

void SandboxServer::AnswerSubmission(const httplib::Request& request, httplib::Response& response) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseValidateEncodingFlag>(request.body.data(), request.body.size());
    if (document.HasParseError() || !document.IsObject()) {
        SendError(response, 400, "بدنه درخواست یک سند JSON معتبر نیست", request);
        return;
    }
    const Verdict verdict = CheckSubmission(document, catalog_);
    SubmissionResult result{verdict.message, verdict.code, verdict.detail, ""};
    if (verdict.Accepted()) result.prescriptionId = std::to_string(nextPrescriptionId_++);
    Send(response, 200, SubmissionAnswer(result, Timestamp()));
}

}  // namespace vemira::sandbox
