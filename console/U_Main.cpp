#include "console/U_Main.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

#include "app/windows.h"
#include "console/enter_presses_button.h"
#include "console/submission_thread.h"

namespace console_form = vemira::console_form;

namespace {

constexpr int kColumnWidth = 185;
constexpr int kMargin = 3;
constexpr int kButtonHeight = 25;
constexpr int kPanelHeight = 50;
constexpr const char* kNoCaption = "...............";

// The fields picked from a list sit in a panel with a "..." button and a caption; all but
// the service type are filled only by their picker.
struct PickedField {
    const char* field;
    int panel;  // Panel1..Panel6, SpeedButton1..SpeedButton6
    bool typedToo;
};
constexpr PickedField kPickedFields[] = {
    {"prescTypeId", 1, false}, {"srvType", 2, true},    {"srvCode", 3, false},
    {"parGrpCode", 4, false},  {"drugAmntId", 5, false}, {"drugInstId", 6, false},
};
constexpr const char* kDigitsOnlyFields[] = {"isDentalService", "isPayabl"};

const PickedField* FindPicked(const char* field) {
    for (const PickedField& picked : kPickedFields)
        if (std::strcmp(picked.field, field) == 0) return &picked;
    return nullptr;
}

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

TF_Test::TF_Test(QWidget* parent) : QWidget(parent) {
    setObjectName("F_Test");
    setWindowTitle("Test");
    resize(898, 535);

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
    columns->addLayout(logBox, 1);

    ScrollBox2 = new QScrollArea;
    columns->addWidget(ScrollBox2);
    BuildRightColumn();

    SetTabOrder();
    Btn_Visit->setFocus();
}

void TF_Test::BuildLeftColumn() {
    QVBoxLayout* column = ScrollingColumn(ScrollBox1, "ScrollBox1");
    CHB_SaveLog = new QCheckBox("Save Log File");
    CHB_SaveLog->setObjectName("CHB_SaveLog");
    CHB_SaveLog->setChecked(true);
    column->addWidget(CHB_SaveLog);

    using Handler = void (TF_Test::*)();
    const struct {
        QPushButton** button;
        Handler click;
    } buttons[] = {
        {&Btn_Visit, &TF_Test::Btn_VisitClick},
        {&Btn_DrugList, &TF_Test::Btn_DrugListClick},
        {&Btn_Paraclinic, &TF_Test::Btn_ParaclinicClick},
        {&Btn_Service, &TF_Test::Btn_ServiceClick},
        {&Btn_VisitAndService, &TF_Test::Btn_VisitAndServiceClick},
        {&Btn_DentistService, &TF_Test::Btn_DentistServiceClick},
    };
    const auto kinds = console_form::Kinds();
    for (size_t i = 0; i < kinds.size(); ++i) {
        auto* button = new QPushButton(kinds[i].caption);
        button->setObjectName(QString("Btn_") + kinds[i].caption);
        button->setFixedHeight(kButtonHeight);
        EnterPressesButton(button);
        connect(button, &QPushButton::clicked, this, buttons[i].click);
        column->addWidget(button);
        *buttons[i].button = button;
    }
    column->addStretch(1);
}

void TF_Test::BuildRightColumn() {
    QVBoxLayout* column = ScrollingColumn(ScrollBox2, "ScrollBox2");
    using Handler = void (TF_Test::*)();
    constexpr Handler kSpeedButtonClicks[] = {
        &TF_Test::SpeedButton1Click, &TF_Test::SpeedButton2Click, &TF_Test::SpeedButton3Click,
        &TF_Test::SpeedButton4Click, &TF_Test::SpeedButton5Click, &TF_Test::SpeedButton6Click,
    };
    for (const console_form::FieldSpec& field : console_form::Fields()) {
        auto* edit = new QLineEdit(QString::fromUtf8(field.startValue));
        edit->setObjectName(QString("E_") + field.name);
        // No visible label: the tooltip names the field for the eye, the accessible name
        // for a screen reader.
        edit->setToolTip(field.name);
        edit->setAccessibleName(field.name);
        edit->setAlignment(Qt::AlignCenter);
        if (IsDigitsOnly(field.name))
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
        edits_[field.name] = edit;

        const PickedField* picked = FindPicked(field.name);
        if (!picked) {
            column->addWidget(edit);
            rightColumnOrder_.push_back(edit);
            continue;
        }
        edit->setReadOnly(!picked->typedToo);
        const QString number = QString::number(picked->panel);
        auto* panel = new QFrame;
        panel->setObjectName("Panel" + number);
        panel->setFixedHeight(kPanelHeight);
        auto* button = new QToolButton;
        button->setObjectName("SpeedButton" + number);
        button->setText("...");
        button->setAccessibleName(QString("pick ") + field.name);
        button->setToolTip(QString("pick ") + field.name);
        EnterPressesButton(button);
        connect(button, &QToolButton::clicked, this, kSpeedButtonClicks[picked->panel - 1]);
        auto* caption = new QLabel(kNoCaption);
        caption->setObjectName(QString("LB_") + field.name);
        caption->setAlignment(Qt::AlignCenter);
        captions_[field.name] = caption;

        auto* grid = new QGridLayout(panel);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(kMargin);
        grid->addWidget(button, 0, 0);
        grid->addWidget(edit, 0, 1);
        grid->addWidget(caption, 1, 0, 1, 2, Qt::AlignBottom);
        column->addWidget(panel);
        rightColumnOrder_.push_back(button);
        rightColumnOrder_.push_back(edit);
    }
    column->addStretch(1);
}

// The order of the layout: the switch, the six buttons, the log pane, then the right
// column from the top, each "..." button before its field.
void TF_Test::SetTabOrder() {
    std::vector<QWidget*> order = {CHB_SaveLog, Btn_Visit, Btn_DrugList, Btn_Paraclinic,
                                   Btn_Service, Btn_VisitAndService, Btn_DentistService, Mem_Log};
    order.insert(order.end(), rightColumnOrder_.begin(), rightColumnOrder_.end());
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

void TF_Test::ClearLog() { Mem_Log->clear(); }

void TF_Test::AppendLog(const QString& line) { Mem_Log->appendPlainText(line); }

void TF_Test::ShowReport(const std::vector<std::string>& lines) {
    ClearLog();
    for (const std::string& line : lines) AppendLog(QString::fromStdString(line));
}

// A submission: the worker starts first; its report and its close come through the event
// loop, which runs them during the modal showing however fast the worker is.
void TF_Test::Submit(vemira::app::WorkerThread* worker) {
    worker->Start();
    F_PW->ShowModal();
}

void TF_Test::Btn_VisitClick() { Submit(new TPrescriptionAsVisitThread); }
void TF_Test::Btn_DrugListClick() { Submit(new TPrescriptionAsDrugListThread); }
void TF_Test::Btn_ParaclinicClick() { Submit(new TPrescriptionAsParaclinicThread); }
void TF_Test::Btn_ServiceClick() { Submit(new TPrescriptionAsServiceThread); }
void TF_Test::Btn_VisitAndServiceClick() { Submit(new TPrescriptionAsVisitAndServiceThread); }
void TF_Test::Btn_DentistServiceClick() { Submit(new TPrescriptionAsDentistServiceThread); }

void TF_Test::Pick(PickerWindow* picker, const char* field, const char* keyColumn,
                   const char* descriptionColumn) {
    picker->exec();
    edits_[field]->setText(picker->CurrentValue(keyColumn));
    captions_[field]->setText(picker->CurrentValue(descriptionColumn));
}

void TF_Test::SpeedButton1Click() { Pick(F_PrescriptionType, "prescTypeId", "prescTypeId", "prescTypeDesc"); }
void TF_Test::SpeedButton2Click() { Pick(F_srvType, "srvType", "srvType", "srvTypeDes"); }
void TF_Test::SpeedButton3Click() {
    if (FieldText("srvType").isEmpty()) return;
    Pick(F_srvCode, "srvCode", "srvcode", "srvName");
}
void TF_Test::SpeedButton4Click() { Pick(F_parGrpCode, "parGrpCode", "parGrpCode", "parGrpDesc"); }
void TF_Test::SpeedButton5Click() { Pick(F_drugAmntId, "drugAmntId", "drugAmntId", "drugAmntConcept"); }
void TF_Test::SpeedButton6Click() { Pick(F_drugInstId, "drugInstId", "drugInstId", "drugInstConcept"); }
