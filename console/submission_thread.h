// The six submission workers: one worker that submits the console's fields, taken when
// the button was pressed, as its kind of prescription and reports the outcome in the log
// pane. The six kinds keep their own class names.
#pragma once

#include "service/client/console_form.h"
#include "service/client/Vemira_Test.h"
#include "ui/U_PW.h"
#include "ui/worker_thread.h"

namespace vemira::console {

class TF_Test;

// What a run shares with its report step; it lives until both are done with it.
struct TSubmissionReport {
    console_form::Outcome aOutcome;
};

// What a run takes from the console, on the user-interface thread, when its button is
// pressed: the console is then blocked behind the modal wait window until the run ends.
struct SubmissionInputs {
    console_form::FieldTexts fields;
    bool saveLog = false;
};

class TSubmissionThread : public ui::WorkerThread {
public:
    TSubmissionThread(console_form::Kind kind, SubmissionInputs inputs, TF_Test& console, ui::TF_PW& wait)
        : kind_(kind), inputs_(std::move(inputs)), console_(&console), wait_(&wait) {}

protected:
    void Execute() override;

private:
    const console_form::Kind kind_;
    const SubmissionInputs inputs_;
    TF_Test* const console_;
    ui::TF_PW* const wait_;
};

// The worker of one submit button: the kind it submits is part of its type.
template <console_form::Kind K>
class TSubmissionThreadOf : public TSubmissionThread {
public:
    static constexpr console_form::Kind kKind = K;
    TSubmissionThreadOf(SubmissionInputs inputs, TF_Test& console, ui::TF_PW& wait)
        : TSubmissionThread(K, std::move(inputs), console, wait) {}
};

}  // namespace vemira::console

using TPrescriptionAsVisitThread = vemira::console::TSubmissionThreadOf<vemira::console_form::Kind::Visit>;
using TPrescriptionAsDrugListThread = vemira::console::TSubmissionThreadOf<vemira::console_form::Kind::DrugList>;
using TPrescriptionAsParaclinicThread = vemira::console::TSubmissionThreadOf<vemira::console_form::Kind::Paraclinic>;
using TPrescriptionAsServiceThread = vemira::console::TSubmissionThreadOf<vemira::console_form::Kind::Service>;
using TPrescriptionAsVisitAndServiceThread =
    vemira::console::TSubmissionThreadOf<vemira::console_form::Kind::VisitAndService>;
using TPrescriptionAsDentistServiceThread =
    vemira::console::TSubmissionThreadOf<vemira::console_form::Kind::DentistService>;
