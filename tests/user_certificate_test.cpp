// The per-user certificate of an installed sandbox: made once, kept while it is good,
// made again when it has run out, and never readable by others.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "sandbox/user_certificate.h"
#include "support/log_folder.h"

namespace vemira {
namespace {

// Gives the permission bits, with setuid, setgid and sticky included. A failed stat gives 0, so a
// missing file fails the comparisons with 0700 and 0600.
unsigned Mode(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(UserCertificateTest, MadeOnceKeptWhileGoodAndMadeAgainWhenRunOut) {
    test::LogFolder home;
    // Must be set before UserCertificateFiles() is called, since the expected folder lies under
    // this value.
    const test::ScopedEnv dataHome("XDG_DATA_HOME", home.Folder() + "/data");
    const sandbox::UserCertificate files = sandbox::UserCertificateFiles();
    EXPECT_EQ(files.folder, home.Folder() + "/data/vemira-sandbox");
    EXPECT_EQ(files.authorityFile, files.folder + "/ca.pem");

    bool made = false;
    std::string error;
    ASSERT_TRUE(sandbox::EnsureUserCertificate(files, made, error)) << error;
    EXPECT_TRUE(made);
    EXPECT_EQ(Mode(files.folder), 0700u);
    EXPECT_EQ(Mode(files.keyFile), 0600u);
    const std::string authority = home.Read("data/vemira-sandbox/ca.pem");
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(authority.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    // Rejects stray names, such as a leftover temporary file, but does not require all three files
    // to be present.
    for (const auto& entry : std::filesystem::directory_iterator(files.folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "ca.pem" || name == "server.pem" || name == "server.key") << name << " left behind";
    }

    ASSERT_TRUE(sandbox::EnsureUserCertificate(files, made, error)) << error;
    // made is still true from the first call, so this passes only if the second call clears it.
    EXPECT_FALSE(made);
    EXPECT_EQ(home.Read("data/vemira-sandbox/ca.pem"), authority);

    // A certificate that has run out is made again, with a new authority.
    std::filesystem::copy_file(std::string(VEMIRA_CERT_DIR) + "/expired.pem", files.certFile,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(sandbox::EnsureUserCertificate(files, made, error)) << error;
    EXPECT_TRUE(made);
    // Only certFile was overwritten, so a changed ca.pem shows that the authority was replaced
    // too.
    EXPECT_NE(home.Read("data/vemira-sandbox/ca.pem"), authority);
}

TEST(UserCertificateTest, FolderThatCannotBeMadeIsAnError) {
    test::LogFolder home;
    // A regular file as parent stops the folder's creation even for root, which permission bits
    // would not.
    home.Write("data", "a file where the folder would go");
    const test::ScopedEnv dataHome("XDG_DATA_HOME", home.Folder() + "/data");
    // Starts true so that the failing call has to reset it.
    bool made = true;
    std::string error;
    EXPECT_FALSE(sandbox::EnsureUserCertificate(sandbox::UserCertificateFiles(), made, error));
    EXPECT_FALSE(made);
    EXPECT_NE(error.find(home.Folder() + "/data/vemira-sandbox"), std::string::npos) << error;
}

}  // namespace
}  // namespace vemira
