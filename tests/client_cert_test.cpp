// Mutual TLS: a sandbox that requires a client certificate from the test authority, and
// `vemira` offering a good one, none, one from another authority, an expired one, and one
// whose key needs a passphrase.
#include <gtest/gtest.h>

#include "sandbox/sandbox_server.h"
#include "support/run_program.h"

namespace vemira {
namespace {

// Runs the command line program against one TLS sandbox shared by the whole suite, and judges it
// by its exit status, its printed text and the requests the sandbox recorded. The suite's set-up
// starts the server before the first test, and Submit then builds a command line around its port,
// to which each test adds the identity to offer. The record of requests outlives a single test, so
// a test that looks at it clears it first.
std::string Cert(const std::string& name) { return std::string(VEMIRA_CERT_DIR) + "/" + name; }

class MutualTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sandbox::SandboxOptions options;
        options.certFile = Cert("server.pem");
        options.keyFile = Cert("server.key");
        options.dataDir = VEMIRA_SANDBOX_DATA_DIR;
        // The same authority file is used in both directions: here for judging clients, and in
        // Submit as --ca-file for judging the server.
        options.clientAuthorityFile = Cert("ca.pem");
        server_ = new sandbox::SandboxServer(options);
        std::string error;
        // The port is not fixed in the test: Start is given 0, and the tests read the real number
        // back from Port().
        ASSERT_TRUE(server_->Start(0, error)) << error;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // `vemira submit visit` at the sandbox over the command line's target options, with no
    // setting from the environment.
    static test::ProgramResult Submit(const std::vector<std::string>& identity) {
        std::vector<std::string> args = {"submit", "visit", "--prescTypeId=3", "--service-url",
                                         "https://localhost:" + std::to_string(server_->Port()),
                                         "--ca-file=" + Cert("ca.pem")};
        // An empty identity adds nothing, which is how the case without a certificate is made.
        args.insert(args.end(), identity.begin(), identity.end());
        return test::RunProgram(VEMIRA_CLI_PATH, args,
                                {{"VEMIRA_SERVICE_URL", ""}, {"VEMIRA_CA_FILE", ""}, {"VEMIRA_CLIENT_CERT", ""},
                                 {"VEMIRA_CLIENT_KEY", ""}});
    }
    static sandbox::SandboxServer* server_;
};
sandbox::SandboxServer* MutualTls::server_ = nullptr;

TEST_F(MutualTls, ACertificateFromTheTrustedAuthorityIsAccepted) {
    server_->ClearRequests();
    // One option takes its value as a separate argument and the other after an equals sign, so
    // both spellings are exercised.
    const auto run = Submit({"--client-cert", Cert("client.pem"), "--client-key=" + Cert("client.key")});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("error_Code:0\n"), std::string::npos) << run.out;
    // Exactly one request means that the submission arrived and was not sent twice.
    EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(MutualTls, TheEnvironmentNamesTheCertificateAsWell) {
    // Submit is not used here because it overrides the very variables this test has to set.
    const auto run = test::RunProgram(
        VEMIRA_CLI_PATH, {"submit", "visit", "--prescTypeId=3"},
        {{"VEMIRA_SERVICE_URL", "https://localhost:" + std::to_string(server_->Port())},
         {"VEMIRA_CA_FILE", Cert("ca.pem")},
         {"VEMIRA_CLIENT_CERT", Cert("client.pem")},
         {"VEMIRA_CLIENT_KEY", Cert("client.key")}});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
}

TEST_F(MutualTls, RefusalsSayWhetherACertificateWasAskedForAndWhichWasOffered) {
    struct Refusal {
        const char* what;
        std::vector<std::string> identity;
        // A fragment looked for in the standard output, not the whole message.
        std::string said;
    };
    const Refusal refusals[] = {
        {"none offered", {}, "the service asked for a client certificate and none was offered"},
        {"another authority",
         {"--client-cert", Cert("client_other.pem"), "--client-key", Cert("client_other.key")},
         "the service refused the client certificate offered, " + Cert("client_other.pem")},
        {"expired",
         {"--client-cert", Cert("client_expired.pem"), "--client-key", Cert("client_expired.key")},
         "the service refused the client certificate offered, " + Cert("client_expired.pem")},
        {"key behind a passphrase",
         {"--client-cert", Cert("client.pem"), "--client-key", Cert("client_locked.key")},
         "error:the client key " + Cert("client_locked.key") + " is protected by a passphrase"},
        {"key without certificate", {"--client-key", Cert("client.key")}, "is named without its certificate"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        server_->ClearRequests();
        const auto run = Submit(refusal.identity);
        EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(refusal.said), std::string::npos) << run.out << run.err;
        // Each refusal must come before the sandbox records a request; clearing the record in each
        // round keeps the cases apart.
        EXPECT_TRUE(server_->Requests().empty());
    }
}

}  // namespace
}  // namespace vemira
