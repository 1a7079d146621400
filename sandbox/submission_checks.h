// The checks the service runs on a submitted prescription document before it registers
// it. The first fault found decides the answer: its code, the service's own message and
// the member at fault with the value it held.
//
// Codes: 101 patient, 102 prescription type, 103 prescription date, 104 expiry date,
// 105 expiry before prescription date, 106 detail lines not a list of objects,
// 201 service type, 202 service code, 203 quantity, 204 drug amount (timesAday),
// 205 drug instruction, 206 paraclinic group, 207 dentist flags.
#pragma once

#include <string>

#include <rapidjson/document.h>

#include "sandbox/catalog.h"

namespace vemira::sandbox {

struct Verdict {
    std::string code;     // "0" when the document passed every check
    std::string message;  // the service's Persian message
    std::string detail;   // e.g. `noteDetailEprscs[1].srvQty: 0`; empty when accepted
    bool Accepted() const { return code == "0"; }
};

Verdict CheckSubmission(const rapidjson::Value& document, const Catalog& catalog);

}  // namespace vemira::sandbox
