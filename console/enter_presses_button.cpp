/*
 * Turns a press of Return or Enter into a click on the focused button, through an event filter
 * that the button itself owns, so the filter lives as long as the button does.
 */
#include "console/enter_presses_button.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>

namespace vemira::console {
namespace {

class EnterPresses : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        // EnterPressesButton installs the filter on a QAbstractButton, so the cast holds; click()
        // does nothing on a disabled button.
        static_cast<QAbstractButton*>(watched)->click();
        return true;
    }
};

}  // namespace

void EnterPressesButton(QAbstractButton* button) {
    button->installEventFilter(new EnterPresses(button));
}

}  // namespace vemira::console
