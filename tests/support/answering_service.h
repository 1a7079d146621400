// A service on loopback that gives every request the same scripted answer, with the
// client pointed at it (base address and trusted authority) for the life of the object.
#pragma once

#include <string>
#include <string_view>

#include "support/log_folder.h"
#include "support/tls_test_server.h"

namespace vemira::test {

class AnsweringService {
public:
    // Answers with status 200 and `body` as JSON.
    explicit AnsweringService(std::string_view body)
        : server_(Reply::Raw(HttpAnswer(200, body))),
          url_("VEMIRA_SERVICE_URL", server_.BaseAddress()),
          authorities_("VEMIRA_CA_FILE", std::string(VEMIRA_CERT_DIR) + "/ca.pem") {}

    TlsTestServer& Server() { return server_; }

    // The body of the one request that reached the server (empty when none did).
    std::string LastBody() const {
        const auto requests = server_.Requests();
        return requests.empty() ? std::string() : requests.back().body;
    }
    std::string LastRequestLine() const {
        const auto requests = server_.Requests();
        return requests.empty() ? std::string() : requests.back().requestLine;
    }

private:
    TlsTestServer server_;
    ScopedEnv url_;
    ScopedEnv authorities_;
};

}  // namespace vemira::test
