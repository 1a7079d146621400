// The wait window: the program's one sign that a service call is in progress. Shown
// modally by the submit buttons, without blocking by the list loaders, and closed by
// whoever ends first, or by the operator with its close box.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

namespace vemira::ui {

class TF_PW : public QDialog {
    Q_OBJECT

public:
    explicit TF_PW(QWidget* parent = nullptr);

    // Returns when the window is closed. Already shown without blocking (a loader's wait),
    // it is shown again modally, so that a submission's wait is always modal.
    void ShowModal();
    void ShowWithoutBlocking();
    // Ends the wait for everybody: a modal showing returns; a hidden window stays hidden.
    void CloseWait();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label1 = nullptr;
};

}  // namespace vemira::ui

using TF_PW = vemira::ui::TF_PW;
