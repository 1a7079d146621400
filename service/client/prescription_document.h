// The prescription documents of the six kinds, in their compact wire form.
#pragma once

#include <string>

#include "service/client/Vemira_Test.h"

namespace vemira {

std::string PrescriptionDocument(const TPrescriptionAsVisitIN& request);
std::string PrescriptionDocument(const TPrescriptionAsDrugListIN& request);
std::string PrescriptionDocument(const TPrescriptionAsParaclinicIN& request);
std::string PrescriptionDocument(const TPrescriptionAsServiceIN& request);
std::string PrescriptionDocument(const TPrescriptionAsVisitAndServiceIN& request);
std::string PrescriptionDocument(const TPrescriptionAsDentistServiceIN& request);

}  // namespace vemira
