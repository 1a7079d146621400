// Test_Vemira: the test console of the electronic-prescription service.
#include "app/program.h"

int main(int argc, char** argv) { return vemira::app::RunProgram(argc, argv); }
