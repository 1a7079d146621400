// The History window: the journal's entries, newest first, searched and filtered; the
// chosen entry's request and answer side by side; and what can be done with entries:
// load one into the console, send it again, copy it as a command, compare two.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

#include "console/history_model.h"
#include "service/console_form.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace vemira::console {

// What the History window asks of the console.
struct ConsoleActions {
    std::function<void(const console_form::FieldTexts&)> load;  // fills the 19 fields
    std::function<void(console_form::Kind)> submit;             // presses a submit button
};

class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    explicit HistoryWindow(ConsoleActions console, QWidget* parent = nullptr);

    // Shows the window with the journal read again.
    void ShowHistory();

    void LoadIntoConsole();
    void SendAgain();
    void CopyAsCommand();
    void Compare();

private:
    void BuildControls();
    void Refresh();
    void ShowChosen();
    QString Shown(const std::string& body) const;  // pretty-printed
    bool ChosenSubmission(journal::Entry& entry, console_form::FieldTexts& fields, console_form::Kind& kind);
    void Say(const QString& text);

    ConsoleActions console_;
    HistoryModel* model_;
    QLineEdit* search_ = nullptr;
    QComboBox* kind_ = nullptr;
    QComboBox* outcome_ = nullptr;
    QCheckBox* mask_ = nullptr;
    QTableView* table_ = nullptr;  // null until the first showing
    QPlainTextEdit* request_ = nullptr;
    QPlainTextEdit* answer_ = nullptr;
    QLabel* status_ = nullptr;
    // Shows the chosen entry once the grid has painted the move: a jump to the far end of
    // a long list and the bodies' layout each take a frame of their own, and keys held down
    // read only the entry they stop on.
    QTimer* showChosenSoon_ = nullptr;
};

}  // namespace vemira::console
