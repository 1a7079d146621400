// The Runner: a case file run from the console, on a worker thread of its own, with a
// progress bar, the counts, and a grid of results (filterable; Enter shows a row's request
// and answer). A window of its own, never modal: the console and the pickers stay usable.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cases/case_run.h"

class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace vemira::console {

// The results as the grid shows them, one row a case, in file order.
class RunnerResults : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Clear();
    void Add(const cases::CaseResult& result);
    // The row's request and answer, with why it failed.
    QString Details(int row) const;

private:
    struct Row {
        bool passed;
        bool cutOff;
        QStringList cells;
        std::string details;
    };
    std::vector<Row> rows_;
};

class RunnerWindow : public QWidget {
    Q_OBJECT
public:
    explicit RunnerWindow(QWidget* parent = nullptr);

    // Asks for a case file, then runs it; while a run goes on, only shows the window.
    void ChooseAndRun();
    // Runs the file's cases; with `onlyLines`, only the rows starting on those lines.
    void Run(const QString& path, const std::set<long>& onlyLines = {});
    // Runs again the cases that failed in the last run (not those cut off: the service may
    // have registered them).
    void RunFailedAgain();
    // The first press starts no further case and lets the one running end within its
    // limits, with its verdict; the second (the button then reads "Cut off") cuts it off.
    void Cancel();
    bool Running() const { return running_; }

    // Steps the worker hands over, on the user-interface thread.
    void ShowProblems(const std::vector<std::string>& problems);
    void Begin(size_t total);
    void Add(const cases::CaseResult& result);
    // `stoppedBecause`: why the run stopped by itself (too many transport failures).
    void Finish(const QString& stoppedBecause);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildStatus();
    void BuildGrid();
    QLayout* BuildButtons();
    void ShowDetails(const QModelIndex& index);
    void ShowCounts();
    // Closing during a run asks first; a yes stops the run as Cancel does.
    void AskBeforeClosing();

    QLabel* file_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* counts_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QTableView* grid_ = nullptr;
    QPlainTextEdit* problems_ = nullptr;  // a refused file's problems
    QPushButton* cancel_ = nullptr;
    QPushButton* failedAgain_ = nullptr;
    QPushButton* close_ = nullptr;
    RunnerResults* results_ = nullptr;
    QSortFilterProxyModel* filtered_ = nullptr;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<ExchangeCanceller> canceller_;
    bool running_ = false;
    QString path_;               // of the last run
    std::set<long> failedLines_;  // the rows of the last run that failed
    QString state_;               // after the counts: "stopping..." and the like
    size_t total_ = 0, passed_ = 0, failed_ = 0, transportFailures_ = 0, cutOff_ = 0;
};

// A file chosen in Qt's own dialog (the same on every desktop, and driven by keys in
// tests); empty when none was.
QString ChooseCaseFile(QWidget* parent, const QString& caption, bool forSaving);

}  // namespace vemira::console
