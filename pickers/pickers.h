// The six pickers: one window class, six instances told apart by a table of what differs
// (caption, size, placement, loader, columns).
#pragma once

#include "pickers/picker_window.h"

namespace vemira::pickers {

enum class PickerId { PrescriptionType, srvType, srvCode, parGrpCode, drugAmntId, drugInstId };

const PickerSpec& SpecOf(PickerId id);

// The window class of each picker keeps its own name.
template <PickerId Id>
class Picker : public PickerWindow {
public:
    explicit Picker(QWidget* parent = nullptr) : PickerWindow(SpecOf(Id), parent) {}
};

}  // namespace vemira::pickers

using TF_PrescriptionType = vemira::pickers::Picker<vemira::pickers::PickerId::PrescriptionType>;
using TF_srvType = vemira::pickers::Picker<vemira::pickers::PickerId::srvType>;
using TF_srvCode = vemira::pickers::Picker<vemira::pickers::PickerId::srvCode>;
using TF_parGrpCode = vemira::pickers::Picker<vemira::pickers::PickerId::parGrpCode>;
using TF_drugAmntId = vemira::pickers::Picker<vemira::pickers::PickerId::drugAmntId>;
using TF_drugInstId = vemira::pickers::Picker<vemira::pickers::PickerId::drugInstId>;
