// The picker window shared by the six reference-list pickers: a grid over the picker's
// table, filled afresh by a loader on every showing.
#pragma once

#include <QDialog>
#include <QString>

class QTableView;

namespace vemira::pickers {

// What tells one picker from another.
struct PickerSpec {
    const char* instance;  // "F_PrescriptionType"; also the window's caption
    int width, height;     // client area
    bool centredOnTop;     // centred and above other windows, or placed by the window system
};

}  // namespace vemira::pickers

class PickerWindow : public QDialog {
    Q_OBJECT

public:
    explicit PickerWindow(const vemira::pickers::PickerSpec& spec, QWidget* parent = nullptr);

    // The current row's value in `column` (found without regard to case); empty text when
    // the table has no rows or no such column.
    QString CurrentValue(const QString& column) const;

    QTableView* DBGrid1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    const vemira::pickers::PickerSpec spec_;
};
