/*
 * Drives one small always-on-top dialog with a moving bar, shown either through a nested event
 * loop or beside running work; both ways pass through showEvent, which centres it.
 */
#include "ui/U_PW.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QScreen>

namespace vemira::ui {

TF_PW::TF_PW(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("F_PW");
    setWindowTitle("Please wait");
    setFixedSize(111, 137);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setOrientation(Qt::Vertical);
    ProgressBar1->setRange(0, 0);  // no position: a marquee that keeps moving
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setGeometry(20, 8, 73, 82);

    Label1 = new QLabel("Please wait ...", this);
    Label1->setObjectName("Label1");
    Label1->move(24, 104);
    Label1->adjustSize();
}

void TF_PW::ShowModal() {
    if (isVisible() && !isModal()) hide();  // modality is taken when a window is shown
    exec();
}

void TF_PW::ShowWithoutBlocking() {
    // A window already up is left as it is, so a loader cannot turn a submission's modal wait into
    // a non-blocking one.
    if (isVisible()) return;
    setModal(false);
    show();
}

void TF_PW::CloseWait() {
    // Hiding a dialog ends its modal showing, whoever started it.
    if (isVisible()) reject();
}

void TF_PW::showEvent(QShowEvent* event) {
    // Half the window's size is taken off the screen's centre: with 1920 x 1040 free at the
    // origin, (959, 519) - (55, 68) gives (904, 451).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

}  // namespace vemira::ui
