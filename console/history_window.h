// The History window: the journal's entries, newest first, searched and filtered; the
// chosen entry's request and answer side by side; and what can be done with entries:
// load one into the console, send it again, copy it as a command, compare two.
#pragma once

#include <QTimer>
#include <QWidget>

#include "console/entry_loader.h"
#include "console/history_model.h"
#include "service/client/console_form.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace vemira::console {

class ElidedLabel;

class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    explicit HistoryWindow(QWidget* parent = nullptr);

    // Shows the window with the journal read again.
    void ShowHistory();

    void LoadIntoConsole();
    void SendAgain();
    void CopyAsCommand();
    void Compare();
    // Writes the chosen entry's whole answer, laid out, to a file the user chooses.
    void SaveAnswerAs();

signals:
    // What the window asks of the console: its fields set as `fields` gives them, and a
    // submit button of `kind` pressed (after the fields were set).
    void LoadIntoConsoleAsked(const console_form::FieldTexts& fields);
    void SubmitAsked(console_form::Kind kind);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void BuildControls();
    QLayout* BuildFilters();
    QWidget* BuildPanes();
    QLayout* BuildActions();
    void ConnectControls();
    // Reads the journal again under the filters; with `keepChosen` the chosen entry stays
    // chosen (new entries came in above it), else the newest is chosen.
    void Refresh(bool keepChosen = false);
    bool ReadFilter(journal::Filter& filter);
    void ChooseRow(int row, int column);  // row -1: none
    // The panes of the chosen entry: emptied at once when the choice moves, filled once the
    // grid has painted the move (an entry with large bodies is read off this thread).
    void ChosenMoved();
    void ShowChosen();
    void ShowPanes(const EntryPanes& panes);
    void PollJournal();
    bool ChosenSubmission(journal::Entry& entry, console_form::FieldTexts& fields, console_form::Kind& kind);
    void Say(const QString& text);

    HistoryModel* model_;
    QLineEdit* search_ = nullptr;
    QComboBox* kind_ = nullptr;
    QComboBox* outcome_ = nullptr;
    QLineEdit* since_ = nullptr;
    QLineEdit* until_ = nullptr;
    QCheckBox* mask_ = nullptr;
    QLabel* count_ = nullptr;
    QTableView* table_ = nullptr;  // null until the first showing
    QPlainTextEdit* request_ = nullptr;
    QPlainTextEdit* answer_ = nullptr;
    QLabel* answerCut_ = nullptr;        // "showing 128 KB of 82.4 MB", when the answer is cut
    QPushButton* saveAnswer_ = nullptr;  // "Save answer...", beside it
    ElidedLabel* status_ = nullptr;
    EntryLoader* loader_ = nullptr;
    std::int64_t shownId_ = 0;  // the entry whose panes are shown (0: none)
    bool comparing_ = false;    // the panes hold a comparison
    QTimer* searchSoon_ = nullptr;  // a search as the user types, once typing pauses
    QTimer* poll_ = nullptr;        // new entries, from this program or others, while shown
    // Shows the chosen entry once the grid has painted the move: a jump to the far end of
    // a long list and the bodies' layout each take a frame of their own, and keys held down
    // read only the entry they stop on.
    QTimer* showChosenSoon_ = nullptr;
};

}  // namespace vemira::console
