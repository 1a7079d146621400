// The console window: the prescription's nineteen fields, the six submit buttons, the
// "Save Log File" switch, the log pane, and a "..." button beside each field picked from
// a reference list, which opens that list's picker.
#pragma once

#include <QString>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "pickers/picker_window.h"
#include "service/client/console_form.h"
#include "service/client/reference_lists.h"
#include "ui/U_PW.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace vemira::console {

class TF_Test : public QWidget {
    Q_OBJECT

public:
    // `pickers` holds the picker of each reference list, in any order.
    TF_Test(ui::TF_PW& wait, const std::vector<pickers::PickerWindow*>& pickers, QWidget* parent = nullptr);

    // What loaders take from the console, on the user-interface thread.
    bool SaveLog() const;
    console_form::FieldTexts FieldTexts() const;
    QString FieldText(const char* name) const;  // name without "E_"

    // One report: the pane is cleared, then each line appended.
    void ShowReport(const std::vector<std::string>& lines);
    void ShowReportLine(const QString& line);
    // One line more under the report (the journal's warning).
    void AppendReportLine(const QString& line);
    // A submission's report, kept for "Save as case".
    void ShowOutcome(const console_form::Outcome& outcome);

    // The handlers of the six submit buttons and the six "..." buttons, by the names they
    // are known by: each button's press calls its own.
    void Btn_VisitClick();
    void Btn_DrugListClick();
    void Btn_ParaclinicClick();
    void Btn_ServiceClick();
    void Btn_VisitAndServiceClick();
    void Btn_DentistServiceClick();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void Btn_RunCasesClick();
    void Btn_SaveCaseClick();

    // What the History window does through the console: the fields set as a submission's
    // request gives them (captions under picked fields cleared), and the handler of a
    // submit button run.
    void LoadFields(const console_form::FieldTexts& fields);
    void SubmitAs(console_form::Kind kind);

signals:
    // "History" pressed, or Ctrl+H.
    void HistoryAsked();
    // "Run cases..." pressed.
    void RunCasesAsked();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildLeftColumn();
    void BuildRightColumn();
    QWidget* NewTargetLine();
    void SaveAsCase();
    QLineEdit* NewFieldEdit(const console_form::FieldSpec& field);
    QWidget* NewPickedFieldPanel(const ReferenceListSpec& list, int panel, QLineEdit* edit);
    void SetTabOrder();
    using Handler = void (TF_Test::*)();
    // The handler of the submit button of `kind`, and of the "..." button of `list`.
    static Handler SubmitHandler(console_form::Kind kind);
    static Handler PickHandler(ListId list);
    // What every submit handler does, with the worker of its button.
    template <class Worker>
    void SubmitWith();
    // Shows the picker of `list` modally, then copies its current row's key column into
    // the list's field and its caption column into the caption under it.
    void Pick(ListId list);
    // The list filled by the field `name`, and the list that sends its text as the
    // service type; null when there is none.
    static const ReferenceListSpec* ListFilling(const char* name);
    static const ReferenceListSpec* ListSending(const char* name);

    ui::TF_PW& wait_;
    std::map<ListId, pickers::PickerWindow*> pickers_;

    QScrollArea* ScrollBox1 = nullptr;
    QScrollArea* ScrollBox2 = nullptr;
    QCheckBox* CHB_SaveLog = nullptr;
    std::vector<QPushButton*> submitButtons_;  // in the order of the kinds
    QPushButton* Btn_History = nullptr;
    QPlainTextEdit* Mem_Log = nullptr;
    std::map<std::string, QLineEdit*> edits_;  // by field name
    std::map<std::string, QLabel*> captions_;  // LB_ captions, by field name
    std::vector<QWidget*> rightColumnOrder_;   // for the Tab order
    quint64 lastPickerPress_ = 0;  // the latest mouse press on a "..." button (event time)
    QPushButton* Btn_RunCases = nullptr;
    QPushButton* Btn_SaveCase = nullptr;
    // The submission running, and the last one whose verdict was shown, for "Save as case".
    console_form::Kind pendingKind_ = console_form::Kind::Visit;
    console_form::FieldTexts pendingFields_;
    console_form::Kind shownKind_ = console_form::Kind::Visit;
    console_form::FieldTexts shownFields_;
    console_form::Outcome shown_;
    bool centred_ = false;
};

}  // namespace vemira::console

using TF_Test = vemira::console::TF_Test;
