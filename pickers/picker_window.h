// The picker window shared by the six reference-list pickers: a grid over the picker's
// table, filled afresh by a loader on every showing, with find above the grid.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

#include "pickers/picker_rows.h"
#include "service/client/reference_lists.h"
#include "service/client/Vemira_Test.h"
#include "ui/U_PW.h"
#include "ui/worker_thread.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QModelIndex;
class QTableView;

namespace vemira::pickers {

class PickerFilter;
class PickerTable;
class PickerWindow;

// What tells one picker window from another besides its list.
struct PickerLooks {
    ListId list;
    const char* instance;  // "F_PrescriptionType"; also the window's caption
    int width, height;     // client area
    bool centredOnTop;     // centred and above other windows, or placed by the window system
};

// How a load reads the console, on the user-interface thread.
struct ConsoleInputs {
    std::function<bool()> saveLog;                        // "Save Log File" is ticked
    std::function<QString(const char* field)> fieldText;  // a field's text as it stands
};

// What one load takes from the console.
struct LoadInputs {
    bool saveLog = false;
    Text serviceType;  // for the lists that send one; the field's text, spaces included
};

// A loader for one showing of `window`, not yet started; its exchanges end when `canceller`
// is cancelled.
using NewLoader = ui::WorkerThread* (*)(PickerWindow& window, unsigned showing,
                                        std::shared_ptr<ExchangeCanceller> canceller);

class PickerWindow : public QDialog {
    Q_OBJECT

public:
    PickerWindow(const PickerLooks& looks, const ReferenceListSpec& list, NewLoader newLoader, ui::TF_PW& wait,
                 ConsoleInputs console, QWidget* parent = nullptr);

    const ReferenceListSpec& List() const { return list_; }

    // Shows the picker modally, as exec() does, opened by a mouse press at `pressTimestamp`
    // (the event's timestamp; 0 when not opened by the mouse).
    int ExecOpenedByPressAt(quint64 pressTimestamp);

    // The current row's value in `column` (found without regard to case); empty text when
    // the table has no rows or no such column.
    QString CurrentValue(const QString& column) const;

    // The steps a loader hands to the user-interface thread, in order.
    // 1: shows the wait window without blocking and takes the inputs.
    LoadInputs BeginLoad();
    // 3: the fill step when `error` is empty, else the error step; neither for a load of
    // an earlier showing (the later showing wins).
    void ShowLoadResult(unsigned showing, const Text& error, PickerRows& rows);
    // 4, at the end of every load: the wait window is closed, whoever else still waits in
    // it, as the end of every submission does.
    void EndLoad();

    // The table and what the grid shows of it, for tests and measurements.
    PickerTable& Table() { return *CDS; }
    const PickerTable& Table() const { return *CDS; }
    PickerFilter& Filter() { return *FindFilter; }
    const PickerFilter& Filter() const { return *FindFilter; }

signals:
    // The fill step has put a load's rows in the table.
    void Filled();
    // A load failed: the one line ("error:" and the text) for the console's report.
    void LoadFailed(const QString& line);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void DBGrid1CellClick(const QModelIndex& index);

    void BuildControls();
    void BuildGrid();
    void BuildFindBar();
    void DefineColumns();
    void FillStep(PickerRows& rows);
    void ErrorStep(const Text& error);
    bool GridKeyPressed(QKeyEvent* key);
    bool GridMouseEvent(QEvent* event);
    bool FindKeyPressed(QKeyEvent* key);
    void OpenFind(const QString& typed);
    void CloseFind();
    void ShowFindCount();
    // The grid's current row follows the table's current row, where find shows it.
    void ShowCurrentRow();
    // Enter: the grid's current row; from find with no current row shown, the first match.
    void PickWithEnter();

    const PickerLooks looks_;
    const ReferenceListSpec& list_;
    const NewLoader newLoader_;
    ui::TF_PW& wait_;
    const ConsoleInputs console_;

    QTableView* DBGrid1 = nullptr;
    PickerTable* CDS = nullptr;
    // What the grid shows of CDS: all of it, or the rows that hold the find text.
    PickerFilter* FindFilter = nullptr;
    QWidget* FindBar = nullptr;  // hidden until find is asked for
    QLineEdit* FindEdit = nullptr;
    QLabel* FindCount = nullptr;

    bool ShowForm = false;  // the controls are made and the table's columns defined (first showing)
    unsigned showing_ = 0;  // counts the showings; a load fills only for the latest
    // The latest showing's load: cancelled when a later showing overtakes it, since its
    // rows would never be shown.
    std::shared_ptr<ExchangeCanceller> loadCanceller_;
    quint64 openingPress_ = 0;   // the press that opened the showing under way, if any
    bool droppingClick_ = false;  // a press was dropped; its release goes too
};

}  // namespace vemira::pickers
