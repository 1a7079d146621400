// The peer of the start-up timing: a bare Qt Widgets program that shows one empty window
// of the console's size, ended after its first paint.
#include <QApplication>
#include <QWidget>

#include "first_paint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    new vemira::bench::QuitAfterFirstPaint("bare", vemira::bench::WantsRss(argc, argv));  // a child of the application
    QWidget window;
    window.setObjectName("bare");
    window.resize(898, 535);
    window.show();
    return app.exec();
}
