#include "pickers/pickers.h"

namespace vemira::pickers {
namespace {

constexpr PickerSpec kPickers[] = {
    {"F_PrescriptionType", 467, 283, true},
    {"F_srvType", 661, 305, true},
    {"F_srvCode", 952, 425, false},
    {"F_parGrpCode", 754, 404, true},
    {"F_drugAmntId", 866, 426, true},
    {"F_drugInstId", 791, 424, true},
};

}  // namespace

const PickerSpec& SpecOf(PickerId id) { return kPickers[static_cast<int>(id)]; }

}  // namespace vemira::pickers
