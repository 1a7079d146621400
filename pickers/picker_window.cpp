#include "pickers/picker_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>

PickerWindow::PickerWindow(const vemira::pickers::PickerSpec& spec, QWidget* parent)
    : QDialog(parent), spec_(spec) {
    setObjectName(spec.instance);
    setWindowTitle(spec.instance);
    if (spec.centredOnTop) setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(spec.width, spec.height);
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName("DBGrid1");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(DBGrid1);
}

QString PickerWindow::CurrentValue(const QString&) const { return {}; }

void PickerWindow::showEvent(QShowEvent* event) {
    if (spec_.centredOnTop)
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}
