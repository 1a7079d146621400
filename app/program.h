// The program's life between its application object and its end: the eight windows
// created, the console shown, the event loop run until the console closes, the running
// workers released, the windows deleted.
#pragma once

class QApplication;

namespace vemira::app {

int RunTestVemira(QApplication& app);

}  // namespace vemira::app
