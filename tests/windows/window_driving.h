// What the window tests share: the console's controls found by name, the console put back
// to its start state, the log pane read as lines, the modal wait window and the modal
// pickers driven from timers.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <memory>
#include <string>
#include <vector>

#include "app/windows.h"
#include "pickers/picker_filter.h"
#include "pickers/picker_table.h"
#include "service/client/console_form.h"
#include "ui/worker_thread.h"

namespace vemira::test {

using pickers::PickerWindow;

// ---------------------------------------------------------------------------------------
// The console.

inline QLineEdit* Edit(const QString& field) { return F_Test->findChild<QLineEdit*>("E_" + field); }
inline QPushButton* Button(const QString& name) { return F_Test->findChild<QPushButton*>(name); }
inline QPlainTextEdit* Pane() { return F_Test->findChild<QPlainTextEdit*>("Mem_Log"); }
inline QCheckBox* SaveLogBox() { return F_Test->findChild<QCheckBox*>("CHB_SaveLog"); }

inline QString FieldText(const char* field) { return Edit(field)->text(); }
inline void SetField(const char* field, const QString& text) { Edit(field)->setText(text); }
inline QString CaptionText(const char* field) { return F_Test->findChild<QLabel*>(QString("LB_") + field)->text(); }
inline void SetCaption(const char* field, const QString& text) {
    F_Test->findChild<QLabel*>(QString("LB_") + field)->setText(text);
}
inline QString PaneText() { return Pane()->toPlainText(); }
inline QStringList PaneLines() {
    const QString text = PaneText();
    return text.isEmpty() ? QStringList() : text.split('\n');
}

// Every field back to its start value, captions to their dots, the pane emptied, the log
// switch ticked.
inline void ResetConsole() {
    for (const console_form::FieldSpec& field : console_form::Fields())
        Edit(field.name)->setText(QString::fromUtf8(field.startValue));
    for (QLabel* caption : F_Test->findChildren<QLabel*>())
        if (caption->objectName().startsWith("LB_")) caption->setText("...............");
    Pane()->clear();
    SaveLogBox()->setChecked(true);
}

// No worker or loader is running: the submission or load a test started has ended.
inline bool LoadsEnded() { return ui::RunningWorkers() == 0; }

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

// Types `path` into the file dialog as soon as it shows (and has the focus: keys typed
// before would go nowhere), then Enter.
inline void AnswerFileDialog(const std::string& path) {
    WhenReady([] {
                  auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                  return dialog && dialog->isAncestorOf(QApplication::focusWidget());
              },
              [path] {
                  auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                  name->clear();  // a name the dialog offers goes
                  QTest::keyClicks(name, QString::fromStdString(path));
                  // The completer's list would take the Enter for itself.
                  if (name->completer() && name->completer()->popup()) name->completer()->popup()->hide();
                  QTest::keyClick(name, Qt::Key_Return);
              });
}

// ---------------------------------------------------------------------------------------
// The pickers. A picker is shown modally (the console's "..." button returns only when it
// closes), so what the operator does inside happens on a timer.

inline QTableView* Grid(PickerWindow* picker) { return picker->findChild<QTableView*>("DBGrid1"); }
inline QWidget* FindBar(PickerWindow* picker) { return picker->findChild<QWidget*>("FindBar"); }
inline QLineEdit* FindEdit(PickerWindow* picker) { return picker->findChild<QLineEdit*>("FindEdit"); }
inline QLabel* FindCount(PickerWindow* picker) { return picker->findChild<QLabel*>("FindCount"); }

constexpr int kModalLimitMs = 120000;

// Runs `open` (which shows `dialog` modally and returns when it closes) while `tick` is
// called every few milliseconds as long as the dialog is shown. A dialog still shown after
// the time limit is closed; false then.
inline bool WhileShown(QDialog* dialog, const std::function<void()>& open, const std::function<void()>& tick) {
    bool timedOut = false;
    QElapsedTimer clock;
    clock.start();
    QTimer timer;
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!dialog->isVisible()) return;
        if (clock.elapsed() > kModalLimitMs) {
            timedOut = true;
            dialog->close();
            return;
        }
        tick();
    });
    timer.start();
    open();
    timer.stop();
    return !timedOut;
}

// Clicks the console's `button` and, once the picker's load has ended, runs `whenLoaded`
// once; `whenLoaded` closes the picker (a click, a key, the close box).
inline bool PickAfterLoad(const char* button, PickerWindow* picker, const std::function<void()>& whenLoaded) {
    bool ran = false;
    return WhileShown(
        picker, [&] { QTest::mouseClick(F_Test->findChild<QAbstractButton*>(button), Qt::LeftButton); },
        [&] {
            if (ran || !LoadsEnded()) return;
            ran = true;
            whenLoaded();
            // A failed check inside returns early, leaving the picker open.
            if (QTest::currentTestFailed()) picker->close();
        });
}

// Clicks the grid's row `row` (a row of what the grid shows).
inline void ClickRow(PickerWindow* picker, int row) {
    QTableView* grid = Grid(picker);
    const QModelIndex index = grid->model()->index(row, 0);
    grid->scrollTo(index);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
}

// Closes `picker` as soon as a load shows the wait window: the load has taken its inputs
// and has not fetched yet, since it waits for this very step to return.
class CloseWhenWaitShows : public QObject {
public:
    explicit CloseWhenWaitShows(PickerWindow* picker) : picker_(picker) { F_PW->installEventFilter(this); }
    ~CloseWhenWaitShows() override {
        if (F_PW) F_PW->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == F_PW && event->type() == QEvent::Show)
            QMetaObject::invokeMethod(picker_, &QDialog::close, Qt::QueuedConnection);
        return false;
    }

private:
    PickerWindow* picker_;
};

// QAbstractItemModelTester on the picker's table and on what the grid shows of it.
inline std::vector<std::unique_ptr<QAbstractItemModelTester>> WatchModels(PickerWindow* picker) {
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(&picker->Table()),
                                      static_cast<QAbstractItemModel*>(&picker->Filter())})
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::QtTest));
    return testers;
}

// The value in the named column of the table's `row`.
inline QString Cell(PickerWindow* picker, int row, const char* column) {
    return picker->Table().Value(row, picker->Table().ColumnIndex(column));
}

}  // namespace vemira::test
