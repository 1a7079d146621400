// The main function of a window test program: the eight windows of the program created as
// at start-up, on the offscreen platform, with the in-process sandbox serving over HTTPS
// and the client pointed at it; then the Qt Test class runs; then the program closes as
// the real one does.
#pragma once

#include <QApplication>
#include <QTest>

#include "app/program.h"
#include "app/windows.h"
#include "support/sandbox_fixture.h"

#if defined(__SANITIZE_THREAD__)
// Qt comes prebuilt, without ThreadSanitizer: the locking inside it is invisible, so what
// its code does to memory through intercepted calls (memmove, new, delete) would show as
// races. Those calls are left out; every access made by our own code is still checked.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace vemira::test {

// How long a test waits for what must happen: far beyond any time it takes, even on a loaded
// machine under a sanitizer, so that the bound only ends a test that has failed already.
inline constexpr int kEventuallyMs = 60000;

template <class TestClass>
int RunWindowTest(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        RunningSandbox();
        app::CreateWindows();
        F_Test->show();
        TestClass test;
        result = QTest::qExec(&test, argc, argv);
        app::DestroyWindows();
    }
    return result;
}

}  // namespace vemira::test

#define VEMIRA_WINDOW_TEST_MAIN(TestClass) \
    int main(int argc, char** argv) { return vemira::test::RunWindowTest<TestClass>(argc, argv); }
