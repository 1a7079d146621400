// The console's prescription form without its windows: the nineteen fields with their
// start values, and how a submission of each kind turns the field texts into a request
// and the outcome into the lines of the log pane. Shared by the console and `vemira`.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/client/submission.h"
#include "service/client/Vemira_Test.h"

namespace vemira::console_form {

struct FieldSpec {
    const char* name;        // the service's name; the edit box is "E_" + name
    const char* startValue;  // the text the console starts with
    bool wholeNumber;        // sent as a number where the kind sends it
};

// The fields in their order on the console.
std::span<const FieldSpec> Fields();

// Field name (without "E_") to the text the field holds.
using FieldTexts = std::map<std::string, std::string>;
FieldTexts StartValues();

enum class Kind { Visit, DrugList, Paraclinic, Service, VisitAndService, DentistService };

struct KindSpec {
    Kind kind;
    const char* commandName;  // `vemira submit` name: "visit", "drug-list", ...
    const char* caption;      // the console button's caption: "Visit", "DrugList", ...
};
std::span<const KindSpec> Kinds();
// The kind's `vemira submit` name, and the kind of such a name (null for none).
const char* CommandName(Kind kind);
const KindSpec* FindKind(std::string_view commandName);

// What a submission came to: the verdict when one was read, the error when anything
// failed; both when the prescription was registered but its log file could not be written.
using Outcome = SubmissionOutcome;

// Fills the request record of `kind` from the fields (whole-number fields converted) and
// runs its submission. When a whole-number field holds none, nothing is sent and the error
// names the field.
Outcome Submit(Kind kind, const FieldTexts& fields, bool saveLog);

// The fields a submission of `kind` reads, in console order; it never sends the others.
std::vector<std::string> FieldsOf(Kind kind);

// The document a submission of `kind` sends for `fields` (compact JSON), without sending
// it; false with `error` when a whole-number field holds none.
bool Document(Kind kind, const FieldTexts& fields, std::string& document, std::string& error);

// The lines the log pane shows for one report: the four result lines when a verdict was
// read, then "error:" and the text when anything failed.
std::vector<std::string> ReportLines(const Outcome& outcome);

}  // namespace vemira::console_form
