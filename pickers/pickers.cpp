#include "pickers/pickers.h"

namespace vemira::pickers {
namespace {

// One row per list: instance and caption, client area, centred above other windows or
// placed by the window system.
constexpr PickerLooks kLooks[] = {
    {ListId::PrescriptionType, "F_PrescriptionType", 467, 283, true},
    {ListId::ServiceType, "F_srvType", 661, 305, true},
    {ListId::Services, "F_srvCode", 952, 425, false},
    {ListId::ParaclinicGroups, "F_parGrpCode", 754, 404, true},
    {ListId::DrugAmounts, "F_drugAmntId", 866, 426, true},
    {ListId::DrugInstructions, "F_drugInstId", 791, 424, true},
};

}  // namespace

const PickerLooks& LooksOf(ListId list) {
    for (const PickerLooks& looks : kLooks)
        if (looks.list == list) return looks;
    return kLooks[0];  // every list has a row; a new list without one looks like the first
}

}  // namespace vemira::pickers
