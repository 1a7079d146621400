// Test_Vemira: the test console of the electronic-prescription service.
#include <cstdio>
#include <cstring>

#include "app/program.h"

int main(int argc, char** argv) {
    // The one option, answered before any window or Qt object exists.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Test_Vemira %s\n", VEMIRA_VERSION);
        return 0;
    }
    return vemira::app::RunProgram(argc, argv);
}
