// The console window: the prescription's nineteen fields, the six submit buttons, the
// "Save Log File" switch, the log pane, and the six "..." buttons that open the pickers.
#pragma once

#include <QString>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "app/worker_thread.h"
#include "service/console_form.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class PickerWindow;

class TF_Test : public QWidget {
    Q_OBJECT

public:
    explicit TF_Test(QWidget* parent = nullptr);

    // What workers and loaders take from the console, on the user-interface thread.
    bool SaveLog() const;
    vemira::console_form::FieldTexts FieldTexts() const;
    QString FieldText(const char* name) const;  // name without "E_"

    // One report: the pane is cleared, then each line appended.
    void ShowReport(const std::vector<std::string>& lines);
    void ClearLog();
    void AppendLog(const QString& line);

    QScrollArea* ScrollBox1 = nullptr;
    QScrollArea* ScrollBox2 = nullptr;
    QCheckBox* CHB_SaveLog = nullptr;
    QPushButton* Btn_Visit = nullptr;
    QPushButton* Btn_DrugList = nullptr;
    QPushButton* Btn_Paraclinic = nullptr;
    QPushButton* Btn_Service = nullptr;
    QPushButton* Btn_VisitAndService = nullptr;
    QPushButton* Btn_DentistService = nullptr;
    QPlainTextEdit* Mem_Log = nullptr;

public slots:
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

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildLeftColumn();
    void BuildRightColumn();
    void SetTabOrder();
    void Submit(vemira::app::WorkerThread* worker);
    // Shows `picker` modally, then copies its current row's `keyColumn` into the field
    // and its `descriptionColumn` into the caption under it.
    void Pick(PickerWindow* picker, const char* field, const char* keyColumn,
              const char* descriptionColumn);

    std::map<std::string, QLineEdit*> edits_;  // by field name
    std::map<std::string, QLabel*> captions_;  // LB_ captions, by field name
    std::vector<QWidget*> rightColumnOrder_;   // for the Tab order
    bool centred_ = false;
};
