// The six pickers: one window class, six instances told apart by their list (the service
// library's table of lists) and by their looks (caption, size, placement).
#pragma once

#include "pickers/picker_loader.h"
#include "pickers/picker_window.h"

namespace vemira::pickers {

// The looks of the picker of `list`.
const PickerLooks& LooksOf(ListId list);

// The window class of each picker keeps its own name.
template <class Out>
class Picker : public PickerWindow {
public:
    Picker(ui::TF_PW& wait, ConsoleInputs console, QWidget* parent = nullptr)
        : PickerWindow(LooksOf(ReferenceListOf<Out>().id), ReferenceListOf<Out>(), &TGetListThread<Out>::New, wait,
                       std::move(console), parent) {}
};

}  // namespace vemira::pickers

using TF_PrescriptionType = vemira::pickers::Picker<vemira::TGetPrescriptionTypeOut>;
using TF_srvType = vemira::pickers::Picker<vemira::TGetsrvTypeOut>;
using TF_srvCode = vemira::pickers::Picker<vemira::TGetsrvCodeOut>;
using TF_parGrpCode = vemira::pickers::Picker<vemira::TGetparGrpCodeOut>;
using TF_drugAmntId = vemira::pickers::Picker<vemira::TGetdrugAmntIdOut>;
using TF_drugInstId = vemira::pickers::Picker<vemira::TGetdrugInstIdOut>;
