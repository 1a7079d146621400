/*
 * Shows the journal as a searchable table with two panes for the chosen entry, and lets the user
 * load, resend, copy or compare entries. Refresh turns the filters into a query, reloads the model
 * and sets the current row. A change of row reaches ChosenMoved, which empties the panes and
 * starts a timer for ShowChosen; that one reads a small entry at once or hands a large one to the
 * loader, and both ways end in ShowPanes. The fields shownId_ and comparing_ record what the panes
 * hold, so a refresh can leave them alone.
 */
#include "console/history_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <functional>

#include "console/elided_label.h"
#include "service/client/journal_tools.h"
#include "service/client/reference_lists.h"
#include "service/client/Vemira_Test.h"

namespace vemira::console {
namespace {

// Entries whose bodies are smaller than this are shown at once; larger ones are read and
// laid out on a thread of their own.
constexpr std::int64_t kReadAtOnceBytes = 64 << 10;
// Counted from the last edit, since an edit starts the timer anew: a word typed quickly costs one
// search.
constexpr int kSearchPauseMs = 300;
constexpr int kPollMs = 1000;

// The shortcut clicks the button, so key and mouse take the same path and a disabled button
// ignores both. The shortcut belongs to the window; the button gets its parent from the layout it
// is put into later.
QPushButton* ActionButton(const QString& caption, const QKeySequence& keys, QWidget* window) {
    auto* button = new QPushButton(caption);
    button->setObjectName(caption);
    button->setToolTip(caption + " (" + keys.toString(QKeySequence::NativeText) + ")");
    auto* shortcut = new QShortcut(keys, window);
    QObject::connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    return button;
}

// Values from the journal go into HTML in Compare, so a < or & in them must show as text and not
// act as markup.
QString Escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

// A value of Compare, its direction isolated (FSI ... PDI): a Persian value then reads in
// its own order without reordering the arrow and the other value around it, so that every
// line reads old -> new from the left whatever the script.
QString Isolated(const std::string& value) { return QChar(0x2068) + Escaped(value) + QChar(0x2069); }

// Home and End (with or without Ctrl) go to the first and the last entry, staying in the
// column of the current cell.
class HistoryGrid : public QTableView {
protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
        if ((action != MoveHome && action != MoveEnd) || !model() || model()->rowCount() == 0)
            return QTableView::moveCursor(action, modifiers);
        const int row = action == MoveHome ? 0 : model()->rowCount() - 1;
        // With no current cell the column is -1, which would make an invalid index; the first
        // column is taken then.
        return model()->index(row, std::max(currentIndex().column(), 0));
    }
};

QString EntriesText(std::int64_t count) { return count == 1 ? QString("1 entry") : QString("%1 entries").arg(count); }

}  // namespace

HistoryWindow::HistoryWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      model_(new HistoryModel(this)),
      loader_(new EntryLoader(this)) {
    setObjectName("F_History");
    setWindowTitle("History");
    resize(1000, 640);
    // Enough for the filters, a few rows, the panes and the buttons to stay readable.
    setMinimumSize(800, 420);
}

// The controls are made at the first showing: most sessions never open the history, and
// the console at rest should not carry its grid and panes.
void HistoryWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(BuildFilters());
    auto* split = new QSplitter(Qt::Vertical);
    table_ = new HistoryGrid;
    table_->setObjectName("G_History");
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Tab leaves the grid for the next control instead of walking through the cells.
    table_->setTabKeyNavigation(false);
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setDefaultSectionSize(20);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(0, 170);
    table_->setColumnWidth(2, 190);
    table_->setColumnWidth(5, 220);
    split->addWidget(table_);
    split->addWidget(BuildPanes());
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);
    layout->addLayout(BuildActions());
    // Connected last: the builders above make the widgets, and setModel makes the selection model
    // that is connected to. Filling the combo boxes also changes their index, which would call
    // Refresh before the other controls exist.
    ConnectControls();
}

QLayout* HistoryWindow::BuildFilters() {
    search_ = new QLineEdit;
    search_->setObjectName("E_Search");
    search_->setPlaceholderText("Search requests, answers, addresses, codes (Ctrl+F)");
    search_->setAccessibleName("search");
    search_->setMinimumWidth(160);
    kind_ = new QComboBox;
    kind_->setObjectName("CB_Kind");
    kind_->setAccessibleName("kind");
    // The data of an item is the filter's value, and an empty one sets no condition; the caption
    // is for the eye alone.
    kind_->addItem("every kind", QString());
    for (const console_form::KindSpec& k : console_form::Kinds()) kind_->addItem(k.commandName, k.commandName);
    for (const ReferenceListSpec& l : ReferenceLists()) kind_->addItem(l.commandName, l.commandName);
    outcome_ = new QComboBox;
    outcome_->setObjectName("CB_Outcome");
    outcome_->setAccessibleName("outcome");
    outcome_->addItem("every outcome", QString());
    outcome_->addItem("accepted", journal::kAccepted);
    outcome_->addItem("rejected by the service", journal::kRejected);
    outcome_->addItem("failed in transport", journal::kFailed);
    since_ = new QLineEdit;
    since_->setObjectName("E_Since");
    until_ = new QLineEdit;
    until_->setObjectName("E_Until");
    for (QLineEdit* edit : {since_, until_}) {
        const QString what = edit == since_ ? "since" : "until";
        // ReadFilter takes the placeholder as the field's name in its message about a wrong time.
        edit->setPlaceholderText(what);
        edit->setAccessibleName(what);
        edit->setToolTip(QString("entries started %1 this local time: 2026-12-16, 2026-12-16T09:18, "
                                 "2026-12-16T09:18:25; with Z at the end, UTC; or Unix seconds")
                             .arg(edit == since_ ? "at or after" : "before"));
        edit->setMaximumWidth(120);
    }
    mask_ = new QCheckBox("Mask personal data");
    mask_->setObjectName("CHB_Mask");
    count_ = new QLabel;
    count_->setObjectName("LB_Count");
    auto* filters = new QHBoxLayout;
    filters->addWidget(search_, 1);
    filters->addWidget(kind_);
    filters->addWidget(outcome_);
    filters->addWidget(since_);
    filters->addWidget(until_);
    filters->addWidget(mask_);
    filters->addWidget(count_);
    return filters;
}

QWidget* HistoryWindow::BuildPanes() {
    request_ = new QPlainTextEdit;
    request_->setObjectName("Mem_Request");
    answer_ = new QPlainTextEdit;
    answer_->setObjectName("Mem_Answer");
    for (QPlainTextEdit* pane : {request_, answer_}) {
        pane->setReadOnly(true);  // selectable and copyable, never edited
        // After setReadOnly, which sets these flags itself and would undo a choice made before it;
        // selecting by keyboard is what this adds.
        pane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        pane->setLineWrapMode(QPlainTextEdit::NoWrap);
        pane->setTabChangesFocus(true);
    }
    answerCut_ = new QLabel;
    answerCut_->setObjectName("LB_AnswerCut");
    saveAnswer_ = new QPushButton("Save answer...");
    saveAnswer_->setObjectName("Btn_SaveAnswer");
    saveAnswer_->setToolTip("write the whole answer, laid out, to a file");
    auto* cutLine = new QHBoxLayout;
    cutLine->setContentsMargins(0, 0, 0, 0);
    cutLine->addWidget(answerCut_, 1);
    cutLine->addWidget(saveAnswer_);
    // Hidden until ShowPanes gets an answer that was cut.
    answerCut_->hide();
    saveAnswer_->hide();
    // The answer and the line below it share one box, so the splitter moves them together.
    auto* answerBox = new QWidget;
    auto* answerColumn = new QVBoxLayout(answerBox);
    answerColumn->setContentsMargins(0, 0, 0, 0);
    answerColumn->addWidget(answer_, 1);
    answerColumn->addLayout(cutLine);
    auto* panes = new QSplitter(Qt::Horizontal);
    panes->addWidget(request_);
    panes->addWidget(answerBox);
    return panes;
}

QLayout* HistoryWindow::BuildActions() {
    auto* load = ActionButton("Load into console", QKeySequence("Ctrl+L"), this);
    auto* again = ActionButton("Send again", QKeySequence("Ctrl+R"), this);
    auto* copy = ActionButton("Copy as command", QKeySequence("Ctrl+Shift+C"), this);
    auto* compare = ActionButton("Compare", QKeySequence("Ctrl+D"), this);
    connect(load, &QPushButton::clicked, this, &HistoryWindow::LoadIntoConsole);
    connect(again, &QPushButton::clicked, this, &HistoryWindow::SendAgain);
    connect(copy, &QPushButton::clicked, this, &HistoryWindow::CopyAsCommand);
    connect(compare, &QPushButton::clicked, this, &HistoryWindow::Compare);
    status_ = new ElidedLabel;
    status_->setObjectName("LB_Status");
    auto* actions = new QHBoxLayout;
    for (QPushButton* b : {load, again, copy, compare}) actions->addWidget(b);
    actions->addWidget(status_, 1);
    return actions;
}

void HistoryWindow::ConnectControls() {
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, search_, [this] {
        search_->setFocus();
        // The old search is selected, so typing replaces it.
        search_->selectAll();
    });
    searchSoon_ = new QTimer(this);
    searchSoon_->setSingleShot(true);
    searchSoon_->setInterval(kSearchPauseMs);
    connect(searchSoon_, &QTimer::timeout, this, [this] { Refresh(); });
    // Typing waits for the pause, while Enter searches at once and Refresh then stops the waiting
    // timer. Text set by the program does not emit textEdited and so starts no search.
    for (QLineEdit* edit : {search_, since_, until_}) {
        connect(edit, &QLineEdit::textEdited, searchSoon_, qOverload<>(&QTimer::start));
        connect(edit, &QLineEdit::returnPressed, this, [this] { Refresh(); });
    }
    connect(kind_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(outcome_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(mask_, &QCheckBox::toggled, model_, &HistoryModel::SetMasked);
    connect(mask_, &QCheckBox::toggled, this, [this] {
        // With 0 here ChosenMoved does not take the entry for one already shown, and goes on to
        // empty the panes. The model was connected to the box first, so its rows are already
        // switched.
        shownId_ = 0;  // shown again at once, masked or not
        ChosenMoved();
        ShowChosen();
    });
    showChosenSoon_ = new QTimer(this);
    showChosenSoon_->setSingleShot(true);
    // Fires on a later turn of the event loop, so several changes of the current row made in one
    // go lead to one reading.
    showChosenSoon_->setInterval(0);
    connect(showChosenSoon_, &QTimer::timeout, this, &HistoryWindow::ShowChosen);
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &HistoryWindow::ChosenMoved);
    connect(loader_, &EntryLoader::Loaded, this, &HistoryWindow::ShowPanes);
    connect(saveAnswer_, &QPushButton::clicked, this, &HistoryWindow::SaveAnswerAs);
    poll_ = new QTimer(this);
    poll_->setInterval(kPollMs);
    connect(poll_, &QTimer::timeout, this, &HistoryWindow::PollJournal);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
}

void HistoryWindow::ShowHistory() {
    // The table stands for all the controls: while it is null none are made. Refresh needs them,
    // as it reads the filters and the table.
    if (!table_) BuildControls();
    Refresh();
    show();
    raise();
    activateWindow();
    table_->setFocus();
}

void HistoryWindow::showEvent(QShowEvent* event) {
    // The timer is made with the controls, so it is tested in case the window is shown before they
    // exist.
    if (poll_) poll_->start();
    QWidget::showEvent(event);
}

void HistoryWindow::hideEvent(QHideEvent* event) {
    // Nothing is lost meanwhile: entries written while the window is hidden are found by the next
    // poll or by ShowHistory.
    if (poll_) poll_->stop();
    QWidget::hideEvent(event);
}

// Empty fields leave their condition unset. At the first text that is not a time the status line
// names the field and the result is false, with `filter` partly filled; Refresh then leaves the
// table as it was.
bool HistoryWindow::ReadFilter(journal::Filter& filter) {
    filter.search = search_->text().trimmed().toStdString();
    filter.kind = kind_->currentData().toString().toStdString();
    filter.outcome = outcome_->currentData().toString().toStdString();
    for (QLineEdit* edit : {since_, until_}) {
        const QString text = edit->text().trimmed();
        if (text.isEmpty()) continue;
        std::int64_t unixUs = 0;
        if (!ParseLocalTimeText(text, unixUs)) {
            Say(QString("%1: not a time: %2 (2026-12-16, 2026-12-16T09:18 or Unix seconds)")
                    .arg(edit->placeholderText(), text));
            return false;
        }
        (edit == since_ ? filter.sinceUs : filter.untilUs) = unixUs;
    }
    return true;
}

// With keepChosen the entry chosen before is looked for by its id and stays chosen; otherwise the
// first row is chosen, or none in an empty table.
void HistoryWindow::Refresh(bool keepChosen) {
    // This reading covers the edits the timer was waiting for.
    searchSoon_->stop();
    journal::Filter filter;
    if (!ReadFilter(filter)) return;
    // The row, the column, the id and the scroll position are noted before the model is reset,
    // which clears the current index.
    const int chosenRow = table_->currentIndex().row();
    const int chosenColumn = std::max(table_->currentIndex().column(), 0);
    const journal::Entry* chosen = keepChosen ? model_->EntryAt(chosenRow) : nullptr;
    // Copied now, because the model's Refresh drops the page that `chosen` points into.
    const std::int64_t chosenId = chosen ? chosen->id : 0;
    const int rowsBefore = model_->rowCount();
    const int scrolledTo = table_->verticalScrollBar()->value();
    std::string error;
    const bool read = model_->Refresh(filter, error);
    count_->setText(EntriesText(model_->rowCount()));
    // A failure is told first, then an announcement. A search with nothing to tell clears the
    // line, while a poll leaves the last message standing.
    if (!read) Say(QString::fromStdString(error));
    else if (!model_->Announced().empty()) Say(QString::fromStdString(model_->Announced()));
    else if (!keepChosen) Say({});
    if (!keepChosen) {
        ChooseRow(model_->rowCount() > 0 ? 0 : -1, chosenColumn);
        return;
    }
    // New entries come in above: the chosen one moved down by as many rows, and so does
    // the view, so that nothing on screen moves.
    const int added = model_->rowCount() - rowsBefore;
    // When 10 rows have become 12, an entry chosen at row 3 is looked for at row 5 and then at row
    // 3. The old row fits when the count changed at the oldest end, below the entry. The id
    // decides, not the row.
    for (const int row : {chosenRow + added, chosenRow}) {
        const journal::Entry* entry = chosenId ? model_->EntryAt(row) : nullptr;
        if (entry && entry->id == chosenId) {
            // For an entry already in the panes ChosenMoved returns at once, so their text and its
            // selection stay.
            ChooseRow(row, chosenColumn);
            table_->verticalScrollBar()->setValue(scrolledTo + added);
            return;
        }
    }
    // The entry is at neither place or none was chosen: no row is current, and ChooseRow has the
    // panes emptied.
    ChooseRow(-1, chosenColumn);
}

void HistoryWindow::ChooseRow(int row, int column) {
    if (row < 0) {
        table_->selectionModel()->clearCurrentIndex();
        // Called directly, because after a model reset there is no current index to clear and the
        // selection model then emits no signal.
        ChosenMoved();
        return;
    }
    table_->setCurrentIndex(model_->index(row, column));
}

// Polled while the window is shown: entries written since the last reading, by this
// program or another, appear without a search.
// A comparison on screen stays until the user moves on.
void HistoryWindow::PollJournal() {
    if (!comparing_ && model_->JournalChanged()) Refresh(true);
}

void HistoryWindow::ChosenMoved() {
    const journal::Entry* chosen = model_->EntryAt(table_->currentIndex().row());
    // While an entry is being read or two are compared, shownId_ is 0, so a call then goes on and
    // starts afresh.
    if (chosen && chosen->id == shownId_) return;  // the same entry, at another row
    comparing_ = false;
    // A large entry may still be on its way for the former choice; its result is no longer wanted.
    loader_->Drop();
    shownId_ = 0;
    request_->clear();
    answer_->clear();
    answer_->setPlaceholderText({});
    answerCut_->hide();
    saveAnswer_->hide();
    // With no entry chosen the panes just stay empty.
    if (chosen) showChosenSoon_->start();
}

void HistoryWindow::ShowChosen() {
    // The mask's box calls this directly after ChosenMoved has started the timer; stopping it
    // spares a second reading of the same entry.
    showChosenSoon_->stop();
    const journal::Entry* chosen = model_->EntryAt(table_->currentIndex().row());
    if (!chosen) return;
    // The sizes come with the row, so no body is read to decide: a request of 40 KB and an answer
    // of 30 KB together pass 64 KB and go to the loader.
    if (chosen->requestBytes + chosen->answerBytes < kReadAtOnceBytes) {
        journal::Entry entry;
        std::string error;
        if (!model_->FullEntry(table_->currentIndex().row(), entry, error)) {
            Say(QString::fromStdString(error));
            return;
        }
        ShowPanes(PanesOf(entry, mask_->isChecked()));
        return;
    }
    // Seen because the answer pane is empty; ShowPanes takes it away when the result comes.
    answer_->setPlaceholderText(QString("reading entry %1...").arg(chosen->id));
    loader_->Load(journal::ConfiguredPath(), chosen->id, mask_->isChecked());
}

void HistoryWindow::ShowPanes(const EntryPanes& panes) {
    const journal::Entry* chosen = model_->EntryAt(table_->currentIndex().row());
    if (!chosen || chosen->id != panes.id) return;  // the choice has moved on
    answer_->setPlaceholderText({});
    // shownId_ stays 0 after a failure, so choosing the entry again, as a later refresh does,
    // tries the reading once more.
    if (!panes.error.isEmpty()) {
        Say(panes.error);
        return;
    }
    shownId_ = panes.id;
    request_->setPlainText(panes.request);
    answer_->setPlainText(panes.answer);
    // Both sizes are 0 for an answer that was not cut, so the label and the button are hidden
    // again.
    answerCut_->setText(panes.AnswerCut() ? CutNotice(panes) + ": Save answer... writes the whole" : QString());
    answerCut_->setVisible(panes.AnswerCut());
    saveAnswer_->setVisible(panes.AnswerCut());
}

void HistoryWindow::SaveAnswerAs() {
    const journal::Entry* chosen = model_->EntryAt(table_->currentIndex().row());
    if (!chosen) return;
    // Copied before the dialog opens: the dialog runs an event loop in which a poll can refresh
    // the model and drop the page that `chosen` points into.
    const std::int64_t id = chosen->id;
    const QString path = QFileDialog::getSaveFileName(this, "Save answer", QString("entry-%1.json").arg(id), {},
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    // Tens of megabytes laid out and written: on a thread of its own.
    saveAnswer_->setEnabled(false);
    Say(QString("saving the answer of entry %1...").arg(id));
    // The outer function runs on the worker thread and must not touch a widget, so the path and
    // the state of the mask are read here and copied in. The step it returns runs on the
    // user-interface thread, where the button and the status line may be used.
    RunOffThread(this, [this, journalPath = journal::ConfiguredPath(), id, mask = mask_->isChecked(),
                        path]() -> std::function<void()> {
        std::string error;
        const bool saved = SaveAnswer(journalPath, id, mask, path.toStdString(), error);
        return [this, id, path, saved, error] {
            saveAnswer_->setEnabled(true);
            Say(saved ? QString("the answer of entry %1 is saved in %2").arg(id).arg(path)
                      : QString::fromStdString(error));
        };
    });
}

// Common to loading, sending again and copying: reads the current row's entry and works out its
// kind and fields. On false the reason is already in the status line, and the results are not to
// be used.
bool HistoryWindow::ChosenSubmission(journal::Entry& entry, console_form::FieldTexts& fields,
                                     console_form::Kind& kind) {
    std::string error;
    if (!model_->FullEntry(table_->currentIndex().row(), entry, error)) {
        Say(QString::fromStdString(error));
        return false;
    }
    const console_form::KindSpec* kindRow = nullptr;
    for (const console_form::KindSpec& k : console_form::Kinds())
        if (entry.kind == k.commandName) kindRow = &k;
    // An entry of another kind, or one not sent by POST as a list's is not, has no submission
    // fields to bring back.
    if (!kindRow || entry.method != "POST") {
        Say("only a submission can be loaded, sent again or copied as a command");
        return false;
    }
    console_form::FieldTexts all;
    if (!journal::FieldsOfRequest(entry.request, all, error)) {
        Say(QString::fromStdString(error));
        return false;
    }
    kind = kindRow->kind;
    // Only the fields the kind sends: the console keeps the others as they are, for the
    // next submission of another kind.
    fields.clear();
    // A field that the request lacks comes out as an empty text, so `fields` has an element for
    // each name the kind sends.
    for (const std::string& name : console_form::FieldsOf(kind)) fields[name] = all[name];
    return true;
}

void HistoryWindow::LoadIntoConsole() {
    journal::Entry e;
    console_form::FieldTexts fields;
    console_form::Kind kind{};
    if (!ChosenSubmission(e, fields, kind)) return;
    emit LoadIntoConsoleAsked(fields);
    Say(QString("entry %1 loaded into the console").arg(e.id));
}

void HistoryWindow::SendAgain() {
    journal::Entry e;
    console_form::FieldTexts fields;
    console_form::Kind kind{};
    if (!ChosenSubmission(e, fields, kind)) return;
    // Through the console: its fields, its wait window and its report, as a press would.
    emit LoadIntoConsoleAsked(fields);
    // After the fields: this signal carries the kind alone, and the values are those just loaded
    // into the console.
    emit SubmitAsked(kind);
    Refresh();
    // Said after Refresh, which writes to the status line itself and would replace the message.
    Say(QString("entry %1 sent again; the report is in the console").arg(e.id));
}

void HistoryWindow::CopyAsCommand() {
    journal::Entry e;
    console_form::FieldTexts fields;
    console_form::Kind kind{};
    if (!ChosenSubmission(e, fields, kind)) return;
    std::string command = journal::SubmitCommand(e.kind, fields);
    // Masked while the mask is on: what is copied is pasted into tickets and chats, where
    // the mask is meant to hold too. The status line says which values were copied.
    if (mask_->isChecked()) {
        journal::PersonalDataMask mask;
        // The entry was read with its bodies, so the mask can learn the entry's own values and
        // hide them in the command, which is built from the real fields.
        mask.Learn(e);
        command = mask.Masked(command);
    }
    QApplication::clipboard()->setText(QString::fromStdString(command));
    Say(mask_->isChecked() ? "the command is on the clipboard with personal data masked (clear \"Mask personal "
                             "data\" to copy the real values)"
                           : "the command is on the clipboard with the real values");
}

void HistoryWindow::Compare() {
    // Whole rows are selected in this grid, so two selected rows are two entries, whichever of
    // them is current.
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.size() != 2) {
        Say("choose two entries to compare (Shift+Down adds the next one)");
        return;
    }
    journal::Entry a, b;
    std::string error;
    if (!model_->FullEntry(rows[0].row(), a, error) || !model_->FullEntry(rows[1].row(), b, error)) {
        Say(QString::fromStdString(error));
        return;
    }
    // The selection need not come in order of age: entries 12 and 9 are shown as 9 against 12.
    if (a.id > b.id) std::swap(a, b);  // the older on the left of each change
    if (mask_->isChecked()) {            // each entry's values hidden in both
        journal::PersonalDataMask mask;
        // Both are learned before either is masked: a value known from one entry is then hidden in
        // the other too, and Learn sees real values, not masked ones.
        mask.Learn(a);
        mask.Learn(b);
        mask.Apply(a);
        mask.Apply(b);
    }
    showChosenSoon_->stop();           // the comparison stays in the panes
    comparing_ = true;
    // A read of the chosen entry may be in progress, and its result would overwrite the
    // comparison. With shownId_ at 0 a move back to that entry shows it anew.
    loader_->Drop();
    shownId_ = 0;
    answerCut_->hide();
    saveAnswer_->hide();
    const auto show = [this](QPlainTextEdit* pane, const char* what, const std::string& left,
                             const std::string& right) {
        pane->clear();
        std::vector<journal::Difference> differences;
        std::string failure;
        // Texts that cannot be compared put the reason in their own pane; the other pane is still
        // filled.
        if (!journal::CompareJson(left, right, differences, failure)) {
            pane->appendPlainText(QString(what) + ": " + QString::fromStdString(failure));
            return;
        }
        pane->appendHtml(QString("<b>%1: %2 difference(s)</b>").arg(what).arg(differences.size()));
        // The three values are put in by one call of arg, which replaces the places in a single
        // pass: a %1 inside a journal value is left as it is. With no differences only the heading
        // stands.
        for (const journal::Difference& d : differences)
            pane->appendHtml(QString("<p dir='ltr'>%1: <span style='background:#ffd0d0'>%2</span> &rarr; "
                                     "<span style='background:#d0ffd0'>%3</span></p>")
                                 .arg(Escaped(d.path), Isolated(d.left), Isolated(d.right)));
    };
    show(request_, "request", a.request, b.request);
    show(answer_, "answer", a.answer, b.answer);
    Say(QString("entry %1 against entry %2").arg(a.id).arg(b.id));
}

// The line holds one message: a new one replaces the last, and an empty text clears it.
void HistoryWindow::Say(const QString& text) { status_->setText(text); }

}  // namespace vemira::console
