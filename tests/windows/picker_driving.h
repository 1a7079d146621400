// Driving a picker from a test: a picker is shown modally (the console's "..." button
// returns only when it closes), so what the operator does inside happens on a timer.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "app/windows.h"
#include "app/worker_thread.h"
#include "pickers/picker_filter.h"
#include "pickers/picker_table.h"

namespace vemira::test {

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

// No loader or worker is running: the load a showing started has ended.
inline bool LoadsEnded() { return app::RunningWorkers() == 0; }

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
    const QModelIndex index = picker->DBGrid1->model()->index(row, 0);
    picker->DBGrid1->scrollTo(index);
    QTest::mouseClick(picker->DBGrid1->viewport(), Qt::LeftButton, {}, picker->DBGrid1->visualRect(index).center());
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
    for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(picker->CDS),
                                      static_cast<QAbstractItemModel*>(picker->FindFilter)})
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::QtTest));
    return testers;
}

inline QString FieldText(const char* field) { return F_Test->findChild<QLineEdit*>(QString("E_") + field)->text(); }
inline QString CaptionText(const char* field) { return F_Test->findChild<QLabel*>(QString("LB_") + field)->text(); }
inline void SetField(const char* field, const QString& text) {
    F_Test->findChild<QLineEdit*>(QString("E_") + field)->setText(text);
}
inline void SetCaption(const char* field, const QString& text) {
    F_Test->findChild<QLabel*>(QString("LB_") + field)->setText(text);
}
inline QString PaneText() { return F_Test->Mem_Log->toPlainText(); }

// The value in the named column of the table's `row`.
inline QString Cell(PickerWindow* picker, int row, const char* column) {
    return picker->CDS->Value(row, picker->CDS->ColumnIndex(column));
}

}  // namespace vemira::test
