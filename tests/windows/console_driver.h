// What the console's window tests share: the controls found by name, the console put back
// to its start state, the log pane read as lines, and the modal wait window driven.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/windows.h"
#include "service/console_form.h"

namespace vemira::test {

inline QLineEdit* Edit(const QString& field) {
    return F_Test->findChild<QLineEdit*>("E_" + field);
}
inline QPushButton* Button(const QString& name) { return F_Test->findChild<QPushButton*>(name); }

inline QStringList PaneLines() {
    const QString text = F_Test->Mem_Log->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
}

// Every field back to its start value, captions to their dots, the pane emptied, the log
// switch ticked.
inline void ResetConsole() {
    for (const console_form::FieldSpec& field : console_form::Fields())
        Edit(field.name)->setText(QString::fromUtf8(field.startValue));
    for (QLabel* caption : F_Test->findChildren<QLabel*>())
        if (caption->objectName().startsWith("LB_")) caption->setText("...............");
    F_Test->Mem_Log->clear();
    F_Test->CHB_SaveLog->setChecked(true);
}

// Runs `action` once, as soon as `ready` holds, from the event loop (also a modal one).
inline void WhenReady(std::function<bool()> ready, std::function<void()> action) {
    auto* poll = new QTimer(F_Test);  // a child, so none is left behind at exit
    QObject::connect(poll, &QTimer::timeout, [poll, ready, action] {
        if (!ready()) return;
        poll->stop();
        poll->deleteLater();
        action();
    });
    poll->start(5);
}

// Closes the wait window with its close box as soon as it is shown.
inline void CloseWaitWindowWhenShown(std::function<void()> then = [] {}) {
    WhenReady([] { return F_PW->isVisible(); }, [then] {
        F_PW->close();
        then();
    });
}

}  // namespace vemira::test
