#include "console/U_Main.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <cstring>
#include <limits>
#include <utility>

#include "cases/case_file.h"
#include "console/elided_label.h"
#include "console/enter_presses_button.h"
#include "console/runner_window.h"
#include "console/submission_thread.h"
#include "service/base/settings.h"
#include "service/client/exchange_log.h"

namespace vemira::console {
namespace {

constexpr int kColumnWidth = 185;
constexpr int kMargin = 3;
constexpr int kButtonHeight = 25;
constexpr int kPanelHeight = 50;
constexpr const char* kNoCaption = "...............";
constexpr const char* kDigitsOnlyFields[] = {"isDentalService", "isPayabl"};

bool IsDigitsOnly(const char* field) {
    for (const char* name : kDigitsOnlyFields)
        if (std::strcmp(name, field) == 0) return true;
    return false;
}

// A column of controls stacked from the top in a scrolling box of fixed width.
QVBoxLayout* ScrollingColumn(QScrollArea* box, const char* name) {
    box->setObjectName(name);
    box->setFocusPolicy(Qt::NoFocus);  // Tab goes to its controls, not to the box
    box->setFixedWidth(kColumnWidth);
    box->setWidgetResizable(true);
    box->setFrameShape(QFrame::NoFrame);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(2 * kMargin);
    box->setWidget(content);
    return column;
}

}  // namespace

TF_Test::TF_Test(ui::TF_PW& wait, const std::vector<pickers::PickerWindow*>& pickers, QWidget* parent)
    : QWidget(parent), wait_(wait) {
    for (pickers::PickerWindow* picker : pickers) pickers_[picker->List().id] = picker;
    setObjectName("F_Test");
    setWindowTitle("Test");
    resize(898, 535);
    // The two columns, and room for the log pane between them.
    setMinimumSize(2 * kColumnWidth + 240, 320);

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    ScrollBox1 = new QScrollArea;
    columns->addWidget(ScrollBox1);
    BuildLeftColumn();

    Mem_Log = new QPlainTextEdit;
    Mem_Log->setObjectName("Mem_Log");
    Mem_Log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Mem_Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Mem_Log->setTabChangesFocus(true);  // Tab leaves the pane, as in every other control
    Mem_Log->setAccessibleName("Mem_Log");
    auto* logBox = new QVBoxLayout;
    logBox->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    logBox->addWidget(Mem_Log);
    logBox->addWidget(NewTargetLine());
    columns->addLayout(logBox, 1);

    ScrollBox2 = new QScrollArea;
    columns->addWidget(ScrollBox2);
    BuildRightColumn();

    SetTabOrder();
    submitButtons_.front()->setFocus();
}

void TF_Test::BuildLeftColumn() {
    QVBoxLayout* column = ScrollingColumn(ScrollBox1, "ScrollBox1");
    CHB_SaveLog = new QCheckBox("Save Log File");
    CHB_SaveLog->setObjectName("CHB_SaveLog");
    CHB_SaveLog->setChecked(true);
    column->addWidget(CHB_SaveLog);

    for (const console_form::KindSpec& kind : console_form::Kinds()) {
        auto* button = new QPushButton(kind.caption);
        button->setObjectName(QString("Btn_") + kind.caption);
        button->setFixedHeight(kButtonHeight);
        EnterPressesButton(button);
        connect(button, &QPushButton::clicked, this, SubmitHandler(kind.kind));
        column->addWidget(button);
        submitButtons_.push_back(button);
    }
    Btn_History = new QPushButton("History");
    Btn_History->setObjectName("Btn_History");
    Btn_History->setFixedHeight(kButtonHeight);
    Btn_History->setToolTip("the journal of every exchange (Ctrl+H)");
    EnterPressesButton(Btn_History);
    connect(Btn_History, &QPushButton::clicked, this, &TF_Test::HistoryAsked);
    connect(new QShortcut(QKeySequence("Ctrl+H"), this), &QShortcut::activated, this, &TF_Test::HistoryAsked);
    column->addWidget(Btn_History);
    Btn_RunCases = new QPushButton("Run cases...");
    Btn_RunCases->setObjectName("Btn_RunCases");
    Btn_RunCases->setFixedHeight(kButtonHeight);
    EnterPressesButton(Btn_RunCases);
    connect(Btn_RunCases, &QPushButton::clicked, this, &TF_Test::Btn_RunCasesClick);
    Btn_SaveCase = new QPushButton("Save as case...");
    Btn_SaveCase->setObjectName("Btn_SaveCase");
    Btn_SaveCase->setFixedHeight(kButtonHeight);
    Btn_SaveCase->setToolTip("append the fields, the kind and the verdict shown to a case file");
    EnterPressesButton(Btn_SaveCase);
    connect(Btn_SaveCase, &QPushButton::clicked, this, &TF_Test::Btn_SaveCaseClick);
    column->addSpacing(2 * kMargin);
    column->addWidget(Btn_RunCases);
    column->addWidget(Btn_SaveCase);
    column->addStretch(1);
}

// The service and the authorities this console talks to, so that nobody takes the sandbox
// for the insurer's service.
QWidget* TF_Test::NewTargetLine() {
    const std::string authorities = settings::TrustedAuthorityFile();
    // The log folder is the program's own, or the user's where that cannot be written.
    const QString text = QString("service %1   trusted authorities %2   log files %3")
                             .arg(QString::fromStdString(settings::ServiceBaseAddress()),
                                  authorities.empty() ? QString("the system's store")
                                                      : QString::fromStdString(authorities),
                                  QString::fromStdString(exchange_log::Folder()));
    // Cut in the middle at the pane's width (the log folder's end stays in sight) rather
    // than widening the window; the whole line in its tooltip.
    auto* line = new ElidedLabel(text, Qt::ElideMiddle);
    line->setObjectName("LB_Target");
    line->setAccessibleName(text);
    return line;
}

const ReferenceListSpec* TF_Test::ListFilling(const char* name) {
    for (const ReferenceListSpec& list : ReferenceLists())
        if (std::strcmp(list.consoleField, name) == 0) return &list;
    return nullptr;
}

const ReferenceListSpec* TF_Test::ListSending(const char* name) {
    for (const ReferenceListSpec& list : ReferenceLists())
        if (list.serviceTypeField && std::strcmp(list.serviceTypeField, name) == 0) return &list;
    return nullptr;
}

QLineEdit* TF_Test::NewFieldEdit(const console_form::FieldSpec& field) {
    auto* edit = new QLineEdit(QString::fromUtf8(field.startValue));
    edit->setObjectName(QString("E_") + field.name);
    // No visible label: the tooltip names the field for the eye, the accessible name for a
    // screen reader.
    edit->setToolTip(field.name);
    edit->setAccessibleName(field.name);
    edit->setAlignment(Qt::AlignCenter);
    // The whole of a long paste is kept: a field cut without a word would send another
    // prescription than the one typed.
    edit->setMaxLength(std::numeric_limits<int>::max());
    if (IsDigitsOnly(field.name))
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    edits_[field.name] = edit;
    return edit;
}

// Panel1..Panel6 and SpeedButton1..SpeedButton6, numbered in the order of the lists: the
// "..." button and the field side by side, the caption under them. A field filled by its
// picker only is read-only; the service type is typed too, since another list sends it.
QWidget* TF_Test::NewPickedFieldPanel(const ReferenceListSpec& list, int panelNumber, QLineEdit* edit) {
    const char* field = list.consoleField;
    edit->setReadOnly(!ListSending(field));
    const QString number = QString::number(panelNumber);
    auto* panel = new QFrame;
    panel->setObjectName("Panel" + number);
    panel->setFixedHeight(kPanelHeight);
    auto* button = new QToolButton;
    button->setObjectName("SpeedButton" + number);
    button->setText("...");
    button->setAccessibleName(QString("pick ") + field);
    button->setToolTip(QString("pick ") + field);
    EnterPressesButton(button);
    button->installEventFilter(this);  // for the time of the press that opens the picker
    connect(button, &QToolButton::clicked, this, PickHandler(list.id));
    // A long caption (a service's Persian name) is cut to the column, never widening it.
    auto* caption = new ElidedLabel(kNoCaption);
    caption->setObjectName(QString("LB_") + field);
    caption->setAlignment(Qt::AlignCenter);
    captions_[field] = caption;

    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(kMargin);
    grid->addWidget(button, 0, 0);
    grid->addWidget(edit, 0, 1);
    grid->addWidget(caption, 1, 0, 1, 2, Qt::AlignBottom);
    rightColumnOrder_.push_back(button);
    rightColumnOrder_.push_back(edit);
    return panel;
}

void TF_Test::BuildRightColumn() {
    QVBoxLayout* column = ScrollingColumn(ScrollBox2, "ScrollBox2");
    const auto lists = ReferenceLists();
    for (const console_form::FieldSpec& field : console_form::Fields()) {
        QLineEdit* edit = NewFieldEdit(field);
        const ReferenceListSpec* list = ListFilling(field.name);
        if (!list) {
            column->addWidget(edit);
            rightColumnOrder_.push_back(edit);
            continue;
        }
        const int panelNumber = static_cast<int>(list - lists.data()) + 1;
        column->addWidget(NewPickedFieldPanel(*list, panelNumber, edit));
    }
    column->addStretch(1);
}

// The order of the layout: the switch, the six buttons, the log pane, then the right
// column from the top, each "..." button before its field; then the case buttons.
void TF_Test::SetTabOrder() {
    std::vector<QWidget*> order = {CHB_SaveLog};
    order.insert(order.end(), submitButtons_.begin(), submitButtons_.end());
    order.push_back(Mem_Log);
    order.insert(order.end(), rightColumnOrder_.begin(), rightColumnOrder_.end());
    order.push_back(Btn_History);  // after the right column: the order before it stays
    order.push_back(Btn_RunCases);  // after the right column: the order of the six stays
    order.push_back(Btn_SaveCase);
    for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void TF_Test::showEvent(QShowEvent* event) {
    if (!centred_) {
        centred_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    QWidget::showEvent(event);
}

bool TF_Test::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) lastPickerPress_ = static_cast<QMouseEvent*>(event)->timestamp();
    return QWidget::eventFilter(watched, event);
}

bool TF_Test::SaveLog() const { return CHB_SaveLog->isChecked(); }

console_form::FieldTexts TF_Test::FieldTexts() const {
    console_form::FieldTexts texts;
    for (const auto& [name, edit] : edits_) texts[name] = edit->text().toStdString();
    return texts;
}

QString TF_Test::FieldText(const char* name) const {
    const auto it = edits_.find(name);
    return it == edits_.end() ? QString() : it->second->text();
}

void TF_Test::ShowReport(const std::vector<std::string>& lines) {
    Mem_Log->clear();
    for (const std::string& line : lines) Mem_Log->appendPlainText(QString::fromStdString(line));
}

void TF_Test::ShowReportLine(const QString& line) {
    Mem_Log->clear();
    Mem_Log->appendPlainText(line);
}

void TF_Test::AppendReportLine(const QString& line) { Mem_Log->appendPlainText(line); }

// A submission: the fields are taken now, while the console is about to be blocked
// behind the modal wait window; the worker, one for this press that frees itself when it
// ends, starts first, and its report and its close come through the event loop, which
// runs them during the modal showing however fast the worker is.
template <class Worker>
void TF_Test::SubmitWith() {
    pendingKind_ = Worker::kKind;
    pendingFields_ = FieldTexts();
    (new Worker(SubmissionInputs{pendingFields_, SaveLog()}, *this, wait_))->Start();
    wait_.ShowModal();
}

void TF_Test::LoadFields(const console_form::FieldTexts& fields) {
    for (const auto& [name, text] : fields)
        if (const auto it = edits_.find(name); it != edits_.end()) it->second->setText(QString::fromStdString(text));
    for (const auto& [name, caption] : captions_) caption->clear();
}

void TF_Test::SubmitAs(console_form::Kind kind) { (this->*SubmitHandler(kind))(); }

void TF_Test::ShowOutcome(const console_form::Outcome& outcome) {
    shownKind_ = pendingKind_;
    shownFields_ = pendingFields_;
    shown_ = outcome;
    ShowReport(console_form::ReportLines(outcome));
}

void TF_Test::Btn_RunCasesClick() { emit RunCasesAsked(); }

void TF_Test::Btn_SaveCaseClick() { SaveAsCase(); }

// The fields, kind and verdict of the report on screen, appended as a row of a case file.
void TF_Test::SaveAsCase() {
    if (!shown_.verdictRead) {
        Mem_Log->appendPlainText("error:no verdict to save as a case: submit first");
        return;
    }
    const QString path = ChooseCaseFile(this, "Save as case", true);
    if (path.isEmpty()) return;
    std::string name;
    for (const auto& kind : console_form::Kinds())
        if (kind.kind == shownKind_) name = kind.commandName;
    name += " expecting error_Code " + shown_.verdict.error_Code;
    long line = 0;
    std::string error;
    if (cases::AppendCsvRow(path.toStdString(), cases::CsvRow(name, shownKind_, shownFields_, shown_.verdict), line,
                            error))
        Mem_Log->appendPlainText(QString("saved as a case: %1:%2").arg(path).arg(line));
    else
        Mem_Log->appendPlainText("error:" + QString::fromStdString(error));
}

void TF_Test::Btn_VisitClick() { SubmitWith<TPrescriptionAsVisitThread>(); }
void TF_Test::Btn_DrugListClick() { SubmitWith<TPrescriptionAsDrugListThread>(); }
void TF_Test::Btn_ParaclinicClick() { SubmitWith<TPrescriptionAsParaclinicThread>(); }
void TF_Test::Btn_ServiceClick() { SubmitWith<TPrescriptionAsServiceThread>(); }
void TF_Test::Btn_VisitAndServiceClick() { SubmitWith<TPrescriptionAsVisitAndServiceThread>(); }
void TF_Test::Btn_DentistServiceClick() { SubmitWith<TPrescriptionAsDentistServiceThread>(); }

TF_Test::Handler TF_Test::SubmitHandler(console_form::Kind kind) {
    using console_form::Kind;
    switch (kind) {
        case Kind::Visit: return &TF_Test::Btn_VisitClick;
        case Kind::DrugList: return &TF_Test::Btn_DrugListClick;
        case Kind::Paraclinic: return &TF_Test::Btn_ParaclinicClick;
        case Kind::Service: return &TF_Test::Btn_ServiceClick;
        case Kind::VisitAndService: return &TF_Test::Btn_VisitAndServiceClick;
        case Kind::DentistService: return &TF_Test::Btn_DentistServiceClick;
    }
    return &TF_Test::Btn_VisitClick;  // not reached: every kind is above
}

void TF_Test::Pick(ListId id) {
    const ReferenceListSpec& list = ReferenceListById(id);
    // A list that sends a field's text opens only once that field holds some.
    if (list.serviceTypeField && FieldText(list.serviceTypeField).isEmpty()) return;
    pickers::PickerWindow* picker = pickers_.at(id);
    picker->ExecOpenedByPressAt(std::exchange(lastPickerPress_, 0));
    edits_.at(list.consoleField)->setText(picker->CurrentValue(list.keyColumn));
    captions_.at(list.consoleField)->setText(picker->CurrentValue(list.captionColumn));
}

void TF_Test::SpeedButton1Click() { Pick(ListId::PrescriptionType); }
void TF_Test::SpeedButton2Click() { Pick(ListId::ServiceType); }
void TF_Test::SpeedButton3Click() { Pick(ListId::Services); }
void TF_Test::SpeedButton4Click() { Pick(ListId::ParaclinicGroups); }
void TF_Test::SpeedButton5Click() { Pick(ListId::DrugAmounts); }
void TF_Test::SpeedButton6Click() { Pick(ListId::DrugInstructions); }

TF_Test::Handler TF_Test::PickHandler(ListId list) {
    switch (list) {
        case ListId::PrescriptionType: return &TF_Test::SpeedButton1Click;
        case ListId::ServiceType: return &TF_Test::SpeedButton2Click;
        case ListId::Services: return &TF_Test::SpeedButton3Click;
        case ListId::ParaclinicGroups: return &TF_Test::SpeedButton4Click;
        case ListId::DrugAmounts: return &TF_Test::SpeedButton5Click;
        case ListId::DrugInstructions: return &TF_Test::SpeedButton6Click;
    }
    return &TF_Test::SpeedButton1Click;  // not reached: every list is above
}

}  // namespace vemira::console
