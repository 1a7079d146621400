// What the command line and the History window do with a journal entry: mask it, write it
// as one JSON line, send it again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/client/console_form.h"
#include "service/client/submission.h"
#include "service/journal/journal_entry.h"
#include "service/journal/journal_mask.h"

namespace vemira::journal {

// One JSON object on one line (no line break inside): the entry's facts, and with
// `bodies` its request and answer as strings (ill-formed UTF-8 shown as U+FFFD); with
// `mask`, every text masked as MaskEntry does.
std::string EntryJson(const Entry& entry, bool bodies, bool mask);

// What sending an entry again came to: a submission's outcome (with its verdict), or a
// list's answer pretty-printed.
struct SentAgain {
    bool submission = false;
    SubmissionOutcome outcome;  // for a submission
    std::string answer;         // for a list, pretty-printed
    std::string error;          // for a list
};

// Sends the entry's request again, as it was sent (same method, path, query and body), to
// the service the settings name now (VEMIRA_SERVICE_URL): a journal that came from another
// service is never sent there by this. The new exchange is journalled as any other.
SentAgain SendAgain(const Entry& entry);

// One value that differs between two JSON texts: where (".data.result.error_Code",
// "[0]" for an element) and each side's value in compact JSON ("(none)" where absent).
struct Difference {
    std::string path, left, right;
};
// Members are matched by name, array elements by position. False when either text is
// not JSON.
bool CompareJson(const std::string& a, const std::string& b, std::vector<Difference>& differences,
                 std::string& error);

// The console's fields as a submission's request gives them (the first detail line's
// values; a field the request does not hold is empty). False when it is no document.
bool FieldsOfRequest(const std::string& request, console_form::FieldTexts& fields, std::string& error);

// The `vemira submit KIND ...` line that sends the same prescription: each field that
// differs from its start value, quoted for a POSIX shell.
std::string SubmitCommand(const std::string& kind, const console_form::FieldTexts& fields);

}  // namespace vemira::journal
