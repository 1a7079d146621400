/*
 * Runs a case file on a worker thread and shows its progress, counts and results in a window. Run
 * resets the last run's state and starts the thread, which checks the whole file first. A refused
 * file then leads to ShowProblems; an accepted one leads to Begin, an Add for each finished case,
 * and Finish. These steps are handed over through ui::RunOnUiThread, so the counters and the
 * results model are changed on the user-interface thread. Control flows back to the worker through
 * the stop flag and the canceller, which both sides share and which Run makes anew.
 */
#include "console/runner_window.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include "cases/case_file.h"
#include "cases/run_reports.h"
#include "ui/ui_handover.h"
#include "ui/worker_thread.h"

namespace vemira::console {
namespace {

// The order here is that of the cells built in RunnerResults::Add. Column 0 is the one tinted by
// result, and column 1 gives the details dialog its title, so moving a column means changing those
// places too.
const QStringList kColumns = {"result", "name", "kind", "error_Code", "error_Msg", "head_EPRSC_ID", "ms", "why"};

// A kind missing from console_form::Kinds() gives an empty name, so its cell stays blank.
QString KindName(console_form::Kind kind) {
    for (const auto& k : console_form::Kinds())
        if (k.kind == kind) return k.commandName;
    return {};
}

// One run of a case file (or of some of its rows): checked whole, then each case run and
// handed to the window.
class RunnerThread : public ui::WorkerThread {
public:
    // The set of lines is held by value, because the window clears and refills its own while the
    // run goes on. An empty set means all rows.
    RunnerThread(std::string path, std::set<long> onlyLines, RunnerWindow& window,
                 std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<ExchangeCanceller> canceller)
        : path_(std::move(path)),
          onlyLines_(std::move(onlyLines)),
          window_(&window),
          stop_(std::move(stop)),
          canceller_(std::move(canceller)) {}

protected:
    void Execute() override {
        // The lambdas below capture this local pointer instead of the thread object, so running
        // them doesn't depend on the thread object still being there.
        RunnerWindow* const window = window_;
        size_t rows = 0;
        std::vector<std::string> problems;
        // The check covers the file before the first case runs, so a problem in the last row also
        // keeps the earlier rows from being run.
        if (!cases::CheckCaseFile(path_, rows, problems)) {
            ui::RunOnUiThread(window, [window, problems] { window->ShowProblems(problems); });
            return;
        }
        // With 40 rows in the file and 3 chosen lines the total is 3. The smaller number is taken
        // because the set may name more lines than the file now has rows.
        const size_t total = onlyLines_.empty() ? rows : std::min(rows, onlyLines_.size());
        if (!ui::RunOnUiThread(window, [window, total] { window->Begin(total); })) return;
        cases::CaseFileReader reader;
        std::string error;
        std::string stoppedBecause;
        if (reader.Open(path_, error)) {
            cases::RunOptions options;
            // The options hold a plain pointer; this thread's own share in canceller_ keeps the
            // object alive for the whole of RunCases, even if the window lets go of its share.
            options.canceller = canceller_.get();
            stoppedBecause = cases::RunCases([&](cases::Case& next) { return NextChosen(reader, next); },
                                             [&](cases::CaseResult&& result) {
                                                 // The result is moved once into shared storage, so
                                                 // copying the lambda on its way to the other thread
                                                 // copies a pointer and not the texts of the
                                                 // exchange.
                                                 auto shared = std::make_shared<cases::CaseResult>(std::move(result));
                                                 // The program is closing, or the window went: nobody to report to.
                                                 if (!ui::RunOnUiThread(window, [window, shared] { window->Add(*shared); }))
                                                     *stop_ = true;
                                             },
                                             options, *stop_);
        }
        const QString why = QString::fromStdString(stoppedBecause);
        // This is reached after a complete run and after a stopped one alike; Finish tells them
        // apart by the reason and the counts, and makes the window ready for another run.
        ui::RunOnUiThread(window, [window, why] { window->Finish(why); });
    }

private:
    bool NextChosen(cases::CaseFileReader& reader, cases::Case& next) const {
        while (reader.Next(next))
            if (onlyLines_.empty() || onlyLines_.contains(next.line)) return true;
        return false;
    }

    const std::string path_;
    const std::set<long> onlyLines_;
    RunnerWindow* const window_;
    const std::shared_ptr<std::atomic<bool>> stop_;
    const std::shared_ptr<ExchangeCanceller> canceller_;
};

}  // namespace

// A valid parent is a cell, and cells have no children in a table, hence 0.
int RunnerResults::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int RunnerResults::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns.size(); }

QVariant RunnerResults::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    // The tooltip repeats the cell, so a text too long for its column can be read in full.
    // QStringList::value gives an empty string for a column out of range.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return row.cells.value(index.column());
    // Cut off is tested before passed, as in Add's mark, so the colour and the mark agree.
    if (role == Qt::BackgroundRole && index.column() == 0)
        return QColor(row.cutOff ? "#fcf8e3" : row.passed ? "#dff0d8" : "#f2dede");
    return {};
}

QVariant RunnerResults::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Row numbers count from 1. The filter's proxy asks for the source row's header, so the third
    // result is still numbered 3 when the filter hides the first two.
    return orientation == Qt::Horizontal ? QVariant(kColumns.value(section)) : QVariant(section + 1);
}

void RunnerResults::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void RunnerResults::Add(const cases::CaseResult& r) {
    // The new row goes at the old count, and both ends of the announced range are inclusive: the
    // first result announces 0 to 0. The views must hear of it before rows_ grows, and
    // endInsertRows must follow.
    const int at = rowCount();
    beginInsertRows({}, at, at);
    const TOutPutWebServie& v = r.outcome.verdict;
    const QString mark = r.cutOff   ? QString::fromUtf8("\u26A0 cut off")
                         : r.passed ? QString::fromUtf8("\u2713 pass")
                                    : QString::fromUtf8("\u2717 FAIL");
    // The cells follow kColumns. The duration's count is divided by 1000 and shown with one
    // decimal, so 12345 reads 12.3. The details are put together here once, with the mismatch, if
    // there is one, above the exchange and a blank line between.
    rows_.push_back({r.passed,
                     r.cutOff,
                     {mark,
                      QString::fromStdString(r.row.name), KindName(r.row.kind), QString::fromStdString(v.error_Code),
                      QString::fromStdString(v.error_Msg), QString::fromStdString(v.head_EPRSC_ID),
                      QString::number(static_cast<double>(r.duration.count()) / 1000.0, 'f', 1),
                      QString::fromStdString(r.mismatch)},
                     (r.mismatch.empty() ? std::string() : r.mismatch + "\n\n") + cases::ExchangeText(r)});
    endInsertRows();
}

// The row is one of this model, not of the filtered grid; ShowDetails maps it first. A row out of
// range gives an empty text.
QString RunnerResults::Details(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    return QString::fromStdString(rows_[static_cast<size_t>(row)].details);
}

RunnerWindow::RunnerWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("F_Runner");
    setWindowTitle("Run cases");
    resize(760, 440);
    BuildControls();
}

void RunnerWindow::BuildControls() {
    // BuildStatus comes before BuildGrid, which connects to the filter_ made there. The widgets
    // are made without a parent, and the layout below gives them this window as theirs.
    BuildStatus();
    BuildGrid();
    QLayout* buttons = BuildButtons();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(file_);
    layout->addWidget(progress_);
    layout->addWidget(counts_);
    layout->addWidget(problems_, 1);
    layout->addWidget(filter_);
    layout->addWidget(grid_, 1);
    layout->addLayout(buttons);
    // Qt links two widgets in the tab order when they share a window, so this follows the layout
    // that put them into this one.
    setTabOrder(filter_, grid_);
    setTabOrder(grid_, failedAgain_);
    setTabOrder(failedAgain_, cancel_);
    setTabOrder(cancel_, close_);
}

// The file, the progress and counts, the filter, and the pane of a refused file's problems.
void RunnerWindow::BuildStatus() {
    file_ = new QLabel;
    file_->setObjectName("LB_RunFile");
    file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progress_ = new QProgressBar;
    progress_->setObjectName("PB_Run");
    progress_->setFormat("%v / %m");
    counts_ = new QLabel;
    counts_->setObjectName("LB_RunCounts");
    counts_->setWordWrap(true);  // a long reason ("stopped after ...") never widens the window
    filter_ = new QLineEdit;
    filter_->setObjectName("E_RunFilter");
    filter_->setPlaceholderText("filter: a name, pass, FAIL, a code...");
    filter_->setAccessibleName("filter");
    filter_->setClearButtonEnabled(true);

    problems_ = new QPlainTextEdit;
    problems_->setObjectName("Mem_RunProblems");
    problems_->setReadOnly(true);
    problems_->setLineWrapMode(QPlainTextEdit::NoWrap);
    problems_->setTabChangesFocus(true);
    problems_->hide();
}

// The results, filtered by the filter's text in any column, in a grid of whole rows.
void RunnerWindow::BuildGrid() {
    results_ = new RunnerResults(this);
    filtered_ = new QSortFilterProxyModel(this);
    filtered_->setSourceModel(results_);
    // In Qt a key column of -1 matches the filter against all columns.
    filtered_->setFilterKeyColumn(-1);
    filtered_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // A fixed string takes the typed text literally, so a dot or a bracket in a code isn't read as
    // a pattern.
    connect(filter_, &QLineEdit::textChanged, filtered_, &QSortFilterProxyModel::setFilterFixedString);

    grid_ = new QTableView;
    grid_->setObjectName("TV_RunResults");
    grid_->setModel(filtered_);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab then leaves the grid for the next control instead of walking through the cells, as the
    // tab order set in BuildControls expects.
    grid_->setTabKeyNavigation(false);
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->verticalHeader()->setDefaultSectionSize(20);
    grid_->installEventFilter(this);
    connect(grid_, &QTableView::doubleClicked, this, &RunnerWindow::ShowDetails);
}

QLayout* RunnerWindow::BuildButtons() {
    failedAgain_ = new QPushButton("Run failed again");
    failedAgain_->setObjectName("Btn_RunFailedAgain");
    failedAgain_->setToolTip("Runs again only the cases that failed in the last run");
    failedAgain_->setEnabled(false);
    connect(failedAgain_, &QPushButton::clicked, this, &RunnerWindow::RunFailedAgain);
    cancel_ = new QPushButton("Cancel");
    cancel_->setObjectName("Btn_RunCancel");
    cancel_->setEnabled(false);
    connect(cancel_, &QPushButton::clicked, this, &RunnerWindow::Cancel);
    close_ = new QPushButton("Close");
    close_->setObjectName("Btn_RunClose");
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(failedAgain_);
    bottom->addStretch(1);
    bottom->addWidget(cancel_);
    bottom->addWidget(close_);
    return bottom;
}

QString ChooseCaseFile(QWidget* parent, const QString& caption, bool forSaving) {
    const QString filter = "Case files (*.csv *.jsonl *.ndjson);;All files (*)";
    const auto options = QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite;
    return forSaving ? QFileDialog::getSaveFileName(parent, caption, {}, filter, nullptr, options)
                     : QFileDialog::getOpenFileName(parent, caption, {}, filter, nullptr, options);
}

void RunnerWindow::ChooseAndRun() {
    if (!running_) {
        // The dialog belongs to the parent, since this window may not be showing yet. Leaving the
        // dialog without a file returns before the window is brought up.
        const QString path = ChooseCaseFile(parentWidget(), "Run cases", false);
        if (path.isEmpty()) return;
        Run(path);
    }
    show();
    raise();
    activateWindow();
}

void RunnerWindow::Run(const QString& path, const std::set<long>& onlyLines) {
    // One run at a time: a call during a run is dropped without a message, and the running one
    // keeps its state.
    if (running_) return;
    running_ = true;
    results_->Clear();
    filter_->clear();  // a filter of the last run would hide this one's rows
    total_ = passed_ = failed_ = transportFailures_ = cutOff_ = 0;
    path_ = path;
    failedLines_.clear();
    state_.clear();
    // The arg call applies to the added text alone, so a percent sign in the path stays as it is.
    file_->setText(onlyLines.empty() ? path : path + QString("  (the %1 cases that failed)").arg(onlyLines.size()));
    progress_->setRange(0, 0);  // busy until the file is checked
    counts_->setText("checking the file...");
    cancel_->setText("Cancel");
    cancel_->setEnabled(true);
    failedAgain_->setEnabled(false);
    // A fresh flag and canceller for each run keep an earlier stop from ending this one at its
    // start.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    canceller_ = std::make_shared<ExchangeCanceller>();
    (new RunnerThread(path.toStdString(), onlyLines, *this, stop_, canceller_))->Start();
    show();
}

void RunnerWindow::RunFailedAgain() {
    if (running_ || failedLines_.empty()) return;
    // The copy is needed: Run takes the set by reference and clears failedLines_ before it starts
    // the thread. Passed directly, the set would be empty by then, and empty means the whole file.
    Run(path_, std::set<long>(failedLines_));
}

void RunnerWindow::Cancel() {
    if (!running_ || !stop_) return;
    // The flag itself remembers the first press, so the second finds it set and goes on to the
    // canceller.
    if (!*stop_) {
        *stop_ = true;  // the case running ends within its limits and shows its verdict
        state_ = "stopping: the case running ends (Cut off ends it now)";
        cancel_->setText("Cut off");
    } else {
        canceller_->Cancel();
        state_ = "cutting off...";
        cancel_->setEnabled(false);
    }
    ShowCounts();
}

// The problems as `vemira run` prints them, in a pane of their own over the grid.
void RunnerWindow::ShowProblems(const std::vector<std::string>& problems) {
    // A refused file gets neither Begin nor Finish, so the run is ended here.
    running_ = false;
    cancel_->setEnabled(false);
    cancel_->setText("Cancel");
    // A range of 0 to 1 takes the bar out of its busy state and leaves it empty; Begin puts the
    // number format back for the next run.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setFormat("nothing was sent");
    counts_->setText("refused");
    problems_->setPlainText(QString::fromStdString(cases::ProblemReport(problems)));
    problems_->show();
}

void RunnerWindow::Begin(size_t total) {
    problems_->hide();
    progress_->setFormat("%v / %m");
    total_ = total;
    progress_->setRange(0, static_cast<int>(total));
    progress_->setValue(0);
    ShowCounts();
}

void RunnerWindow::Add(const cases::CaseResult& result) {
    // Each case raises exactly one of the three counters, with cut off taking precedence.
    // Transport failures are counted besides, as a part of these, and so stay out of the sum: 5
    // passed, 2 failed and 1 cut off put the bar at 8.
    ++(result.cutOff ? cutOff_ : result.passed ? passed_ : failed_);
    if (result.transportFailure) ++transportFailures_;
    if (!result.passed && !result.cutOff) failedLines_.insert(result.row.line);
    results_->Add(result);
    progress_->setValue(static_cast<int>(passed_ + failed_ + cutOff_));
    ShowCounts();
}

void RunnerWindow::Finish(const QString& stoppedBecause) {
    running_ = false;
    cancel_->setEnabled(false);
    cancel_->setText("Cancel");
    failedAgain_->setEnabled(!failedLines_.empty());
    const size_t ran = passed_ + failed_ + cutOff_;
    state_.clear();
    // A reason from the run itself wins over the plain count. With 10 cases and 7 run, either text
    // says 3 not run. The counts are unsigned, so the smaller value is subtracted to keep the
    // result from wrapping round to a huge number.
    if (!stoppedBecause.isEmpty())
        state_ = stoppedBecause + QString(": %1 not run").arg(total_ - std::min(ran, total_));
    else if (ran < total_)
        state_ = QString("cancelled: %1 not run").arg(total_ - ran);
    ShowCounts();
    // Puts the keyboard on the first visible row, so Enter opens details at once. A row the user
    // chose during the run stays chosen, and a filter that hides all rows leaves nothing to
    // choose.
    if (grid_->model()->rowCount() > 0 && !grid_->currentIndex().isValid())
        grid_->setCurrentIndex(grid_->model()->index(0, 0));
}

void RunnerWindow::ShowCounts() {
    QString text = QString("passed %1  failed %2  transport failures %3").arg(passed_).arg(failed_).arg(transportFailures_);
    if (cutOff_ > 0) text += QString("  cut off %1 (the service may have registered them)").arg(cutOff_);
    text += QString("  of %1").arg(total_);
    if (!state_.isEmpty()) text += "  " + state_;
    counts_->setText(text);
}

void RunnerWindow::ShowDetails(const QModelIndex& index) {
    if (!index.isValid()) return;
    // The index counts visible rows. If the filter leaves source rows 4 and 7, the second visible
    // row is 1 here and maps to 7.
    const int row = filtered_->mapToSource(index).row();
    auto* dialog = new QDialog(this);
    dialog->setObjectName("F_RunDetails");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(results_->data(results_->index(row, 1), Qt::DisplayRole).toString());
    dialog->resize(620, 480);
    // The dialog holds its own copy of the text, so it stays readable when a new run clears the
    // results.
    auto* text = new QPlainTextEdit(results_->Details(row));
    text->setObjectName("Mem_RunDetails");
    text->setReadOnly(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(text);
    dialog->show();
}

bool RunnerWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ShowDetails(grid_->currentIndex());
            // Returning true keeps the key from the grid. With no current row the key is still
            // taken, and ShowDetails ignores the invalid index.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RunnerWindow::closeEvent(QCloseEvent* event) {
    // Once a stop has been asked for, the window closes without a question. This also lets the
    // close() that follows a yes in AskBeforeClosing go through.
    if (!running_ || (stop_ && *stop_)) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    AskBeforeClosing();
}

void RunnerWindow::AskBeforeClosing() {
    // A further attempt to close while the question is open adds no second one. The question is
    // deleted when it closes, so a later attempt can ask again.
    if (findChild<QMessageBox*>("F_RunCloseQuestion")) return;
    auto* question = new QMessageBox(QMessageBox::Question, "Run cases",
                                     "A run is going on. Stop it and close?\n\nNo further case starts; the case "
                                     "running ends within its limits.",
                                     QMessageBox::NoButton, this);
    question->setObjectName("F_RunCloseQuestion");
    question->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* stop = question->addButton("Stop and close", QMessageBox::AcceptRole);
    question->addButton("Keep running", QMessageBox::RejectRole);
    question->setDefaultButton(stop);
    connect(question, &QMessageBox::finished, this, [this, question, stop] {
        if (question->clickedButton() != stop) return;
        // The run may have ended while the question was open; Cancel then does nothing, and
        // close() goes through because nothing is running.
        Cancel();
        close();
    });
    // open() returns at once and doesn't wait for the answer, so the worker's results keep
    // arriving behind the question.
    question->open();
}

}  // namespace vemira::console
