// journal_writer COUNT MARKER [short-lived]: submits COUNT visits (comments "MARKER-i") to
// the service the environment names, each journalled; after each one is written to the
// journal (or, short-lived, set down beside it), prints "recorded MARKER-i". Spawned by the
// journal's tests, several at once or killed midway.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/client/console_form.h"
#include "service/journal/journal.h"

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "short-lived")) return 2;
    vemira::journal::SetShortLived(argc == 4);
    const int count = std::atoi(argv[1]);
    const std::string marker = argv[2];
    vemira::console_form::FieldTexts fields = vemira::console_form::StartValues();
    fields["prescTypeId"] = "3";
    for (int i = 0; i < count; ++i) {
        fields["comments"] = marker + "-" + std::to_string(i);
        const auto outcome = vemira::console_form::Submit(vemira::console_form::Kind::Visit, fields, false);
        if (!outcome.error.empty()) {
            std::fprintf(stderr, "error:%s\n", outcome.error.c_str());
            return 1;
        }
        if (!vemira::journal::Flush(std::chrono::seconds(30))) return 1;
        std::printf("recorded %s\n", fields["comments"].c_str());
        std::fflush(stdout);
    }
    for (const std::string& warning : vemira::journal::Finish()) std::fprintf(stderr, "warning:%s\n", warning.c_str());
    return 0;
}
