#include "console/history_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include "service/Vemira_Test.h"
#include "service/journal_tools.h"
#include "service/reference_lists.h"

namespace vemira::console {
namespace {

QPushButton* ActionButton(const QString& caption, const QKeySequence& keys, QWidget* window) {
    auto* button = new QPushButton(caption);
    button->setObjectName(caption);
    button->setToolTip(caption + " (" + keys.toString(QKeySequence::NativeText) + ")");
    auto* shortcut = new QShortcut(keys, window);
    QObject::connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    return button;
}

QString Escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

}  // namespace

HistoryWindow::HistoryWindow(ConsoleActions console, QWidget* parent)
    : QWidget(parent, Qt::Window), console_(std::move(console)), model_(new HistoryModel(this)) {
    setObjectName("F_History");
    setWindowTitle("History");
    resize(1000, 640);
}

// The controls are made at the first showing: most sessions never open the history, and
// the console at rest should not carry its grid and panes.
void HistoryWindow::BuildControls() {
    search_ = new QLineEdit;
    search_->setObjectName("E_Search");
    search_->setPlaceholderText("Search requests, answers, addresses, codes (Ctrl+F)");
    search_->setAccessibleName("search");
    kind_ = new QComboBox;
    kind_->setObjectName("CB_Kind");
    kind_->setAccessibleName("kind");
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
    mask_ = new QCheckBox("Mask personal data");
    mask_->setObjectName("CHB_Mask");
    auto* filters = new QHBoxLayout;
    filters->addWidget(search_, 1);
    filters->addWidget(kind_);
    filters->addWidget(outcome_);
    filters->addWidget(mask_);

    table_ = new QTableView;
    table_->setObjectName("G_History");
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setTabKeyNavigation(false);
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setDefaultSectionSize(20);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(0, 170);
    table_->setColumnWidth(2, 190);
    table_->setColumnWidth(5, 220);

    request_ = new QPlainTextEdit;
    request_->setObjectName("Mem_Request");
    answer_ = new QPlainTextEdit;
    answer_->setObjectName("Mem_Answer");
    for (QPlainTextEdit* pane : {request_, answer_}) {
        pane->setReadOnly(true);  // selectable and copyable, never edited
        pane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        pane->setLineWrapMode(QPlainTextEdit::NoWrap);
        pane->setTabChangesFocus(true);
    }
    auto* panes = new QSplitter(Qt::Horizontal);
    panes->addWidget(request_);
    panes->addWidget(answer_);
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(table_);
    split->addWidget(panes);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);

    auto* load = ActionButton("Load into console", QKeySequence("Ctrl+L"), this);
    auto* again = ActionButton("Send again", QKeySequence("Ctrl+R"), this);
    auto* copy = ActionButton("Copy as command", QKeySequence("Ctrl+Shift+C"), this);
    auto* compare = ActionButton("Compare", QKeySequence("Ctrl+D"), this);
    status_ = new QLabel;
    status_->setObjectName("LB_Status");
    auto* actions = new QHBoxLayout;
    for (QPushButton* b : {load, again, copy, compare}) actions->addWidget(b);
    actions->addWidget(status_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(split, 1);
    layout->addLayout(actions);

    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, search_, [this] {
        search_->setFocus();
        search_->selectAll();
    });
    connect(search_, &QLineEdit::returnPressed, this, &HistoryWindow::Refresh);
    connect(kind_, &QComboBox::currentIndexChanged, this, &HistoryWindow::Refresh);
    connect(outcome_, &QComboBox::currentIndexChanged, this, &HistoryWindow::Refresh);
    connect(mask_, &QCheckBox::toggled, model_, &HistoryModel::SetMasked);
    connect(mask_, &QCheckBox::toggled, this, &HistoryWindow::ShowChosen);
    showChosenSoon_ = new QTimer(this);
    showChosenSoon_->setSingleShot(true);
    showChosenSoon_->setInterval(0);
    connect(showChosenSoon_, &QTimer::timeout, this, &HistoryWindow::ShowChosen);
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, showChosenSoon_,
            qOverload<>(&QTimer::start));
    connect(load, &QPushButton::clicked, this, &HistoryWindow::LoadIntoConsole);
    connect(again, &QPushButton::clicked, this, &HistoryWindow::SendAgain);
    connect(copy, &QPushButton::clicked, this, &HistoryWindow::CopyAsCommand);
    connect(compare, &QPushButton::clicked, this, &HistoryWindow::Compare);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
}

void HistoryWindow::ShowHistory() {
    if (!table_) BuildControls();
    Refresh();
    show();
    raise();
    activateWindow();
    table_->setFocus();
}

void HistoryWindow::Refresh() {
    journal::Filter filter;
    filter.search = search_->text().trimmed().toStdString();
    filter.kind = kind_->currentData().toString().toStdString();
    filter.outcome = outcome_->currentData().toString().toStdString();
    std::string error;
    if (!model_->Refresh(filter, error)) {
        Say(QString::fromStdString(error));
    } else {
        const QString count = QString("%1 entries").arg(model_->rowCount());
        Say(model_->Announced().empty() ? count : count + "; " + QString::fromStdString(model_->Announced()));
    }
    if (model_->rowCount() > 0) table_->setCurrentIndex(model_->index(0, 0));
    else ShowChosen();
}

QString HistoryWindow::Shown(const std::string& body) const {
    std::string formatted, error;
    if (FormatExchangedPayload(body, formatted, error)) {
        formatted.erase(std::remove(formatted.begin(), formatted.end(), '\r'), formatted.end());
        return QString::fromStdString(formatted);
    }
    return QString::fromStdString(body);
}

void HistoryWindow::ShowChosen() {
    showChosenSoon_->stop();
    request_->clear();
    answer_->clear();
    journal::Entry e;
    std::string error;
    if (!model_->FullEntry(table_->currentIndex().row(), e, error)) return;
    if (mask_->isChecked()) journal::MaskEntry(e);
    request_->setPlainText(e.method == "POST" ? Shown(e.request)
                                              : QString::fromStdString(e.baseAddress + e.path +
                                                                       (e.query.empty() ? "" : "?" + e.query)));
    answer_->setPlainText(e.answer.empty() && !e.errorText.empty() ? QString::fromStdString("error:" + e.errorText)
                                                                   : Shown(e.answer));
}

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
    for (const std::string& name : console_form::FieldsOf(kind)) fields[name] = all[name];
    return true;
}

void HistoryWindow::LoadIntoConsole() {
    journal::Entry e;
    console_form::FieldTexts fields;
    console_form::Kind kind{};
    if (!ChosenSubmission(e, fields, kind)) return;
    console_.load(fields);
    Say(QString("entry %1 loaded into the console").arg(e.id));
}

void HistoryWindow::SendAgain() {
    journal::Entry e;
    console_form::FieldTexts fields;
    console_form::Kind kind{};
    if (!ChosenSubmission(e, fields, kind)) return;
    // Through the console: its fields, its wait window and its report, as a press would.
    console_.load(fields);
    Say(QString("entry %1 sent again; the report is in the console").arg(e.id));
    console_.submit(kind);
    Refresh();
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
        mask.Learn(e);
        command = mask.Masked(command);
    }
    QApplication::clipboard()->setText(QString::fromStdString(command));
    Say(mask_->isChecked() ? "the command is on the clipboard with personal data masked (clear \"Mask personal "
                             "data\" to copy the real values)"
                           : "the command is on the clipboard with the real values");
}

void HistoryWindow::Compare() {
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
    if (a.id > b.id) std::swap(a, b);  // the older on the left of each change
    if (mask_->isChecked()) {            // each entry's values hidden in both
        journal::PersonalDataMask mask;
        mask.Learn(a);
        mask.Learn(b);
        mask.Apply(a);
        mask.Apply(b);
    }
    showChosenSoon_->stop();           // the comparison stays in the panes
    const auto show = [this](QPlainTextEdit* pane, const char* what, const std::string& left,
                             const std::string& right) {
        pane->clear();
        std::vector<journal::Difference> differences;
        std::string failure;
        if (!journal::CompareJson(left, right, differences, failure)) {
            pane->appendPlainText(QString(what) + ": " + QString::fromStdString(failure));
            return;
        }
        pane->appendHtml(QString("<b>%1: %2 difference(s)</b>").arg(what).arg(differences.size()));
        for (const journal::Difference& d : differences)
            pane->appendHtml(QString("%1: <span style='background:#ffd0d0'>%2</span> &rarr; "
                                     "<span style='background:#d0ffd0'>%3</span>")
                                 .arg(Escaped(d.path), Escaped(d.left), Escaped(d.right)));
    };
    show(request_, "request", a.request, b.request);
    show(answer_, "answer", a.answer, b.answer);
    Say(QString("entry %1 against entry %2").arg(a.id).arg(b.id));
}

void HistoryWindow::Say(const QString& text) { status_->setText(text); }

}  // namespace vemira::console
