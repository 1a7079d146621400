// The picker window shared by the six reference-list pickers: a grid over the picker's
// table, filled afresh by a loader on every showing, with find above the grid.
#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

#include "pickers/picker_rows.h"
#include "service/Vemira_Test.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QModelIndex;
class QTableView;
class PickerFilter;
class PickerTable;
class PickerWindow;

namespace vemira::app {
class WorkerThread;
}

namespace vemira::pickers {

// What tells one picker from another.
struct PickerSpec {
    const char* instance;  // "F_PrescriptionType"; also the window's caption
    int width, height;     // client area
    bool centredOnTop;     // centred and above other windows, or placed by the window system
    const std::vector<std::string>& (*columns)();  // the table's columns, in order
    // A loader for one showing, not yet started.
    app::WorkerThread* (*newLoader)(PickerWindow& window, unsigned showing);
};

}  // namespace vemira::pickers

class PickerWindow : public QDialog {
    Q_OBJECT

public:
    explicit PickerWindow(const vemira::pickers::PickerSpec& picker, QWidget* parent = nullptr);

    // The current row's value in `column` (found without regard to case); empty text when
    // the table has no rows or no such column.
    QString CurrentValue(const QString& column) const;

    // Step 3 of the load started by `showing`: the fill step when `error` is empty, else
    // the error step. A load of an earlier showing does neither: the later showing wins.
    void ShowLoadResult(unsigned showing, const vemira::Text& error, vemira::pickers::PickerRows& rows);

    QTableView* DBGrid1 = nullptr;
    PickerTable* CDS = nullptr;
    // What the grid shows of CDS: all of it, or the rows that hold the find text.
    PickerFilter* FindFilter = nullptr;
    QWidget* FindBar = nullptr;  // hidden until find is asked for
    QLineEdit* FindEdit = nullptr;
    QLabel* FindCount = nullptr;

signals:
    // The fill step has put a load's rows in the table.
    void Filled();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void DBGrid1CellClick(const QModelIndex& index);

    void BuildGrid();
    void BuildFindBar();
    void FillStep(vemira::pickers::PickerRows& rows);
    void ErrorStep(const vemira::Text& error);
    bool GridKeyPressed(QKeyEvent* key);
    bool FindKeyPressed(QKeyEvent* key);
    void OpenFind(const QString& typed);
    void CloseFind();
    void ShowFindCount();
    // The grid's current row follows the table's current row, where find shows it.
    void ShowCurrentRow();
    // Enter: the grid's current row; from find with no current row shown, the first match.
    void PickWithEnter();

    const vemira::pickers::PickerSpec spec_;
    bool ShowForm = false;  // the table's columns are defined (on the first showing)
    unsigned showing_ = 0;  // counts the showings; a load fills only for the latest
};
