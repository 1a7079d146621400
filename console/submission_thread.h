// The six submission workers: one worker that takes the console's fields, submits them as
// its kind of prescription and reports the outcome in the log pane. The six kinds keep
// their own class names.
#pragma once

#include "app/worker_thread.h"
#include "service/Vemira_Test.h"
#include "service/console_form.h"

// What a run shares with its report step; it lives until both are done with it.
struct TSubmissionReport {
    vemira::console_form::Outcome aOutcome;
};

class TSubmissionThread : public vemira::app::WorkerThread {
public:
    explicit TSubmissionThread(vemira::console_form::Kind kind) : kind_(kind) {}

protected:
    void Execute() override;

private:
    const vemira::console_form::Kind kind_;
};

template <vemira::console_form::Kind K>
class TSubmissionThreadOf : public TSubmissionThread {
public:
    TSubmissionThreadOf() : TSubmissionThread(K) {}
};

using TPrescriptionAsVisitThread = TSubmissionThreadOf<vemira::console_form::Kind::Visit>;
using TPrescriptionAsDrugListThread = TSubmissionThreadOf<vemira::console_form::Kind::DrugList>;
using TPrescriptionAsParaclinicThread = TSubmissionThreadOf<vemira::console_form::Kind::Paraclinic>;
using TPrescriptionAsServiceThread = TSubmissionThreadOf<vemira::console_form::Kind::Service>;
using TPrescriptionAsVisitAndServiceThread =
    TSubmissionThreadOf<vemira::console_form::Kind::VisitAndService>;
using TPrescriptionAsDentistServiceThread =
    TSubmissionThreadOf<vemira::console_form::Kind::DentistService>;
