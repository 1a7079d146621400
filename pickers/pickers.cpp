#include "pickers/pickers.h"

#include "pickers/picker_loader.h"

namespace vemira::pickers {
namespace {

template <class Loader>
app::WorkerThread* NewLoader(PickerWindow& window, unsigned showing) {
    return new Loader(window, showing);
}

// A picker's columns are its list's columns, as the service library names them.
template <class Loader>
constexpr PickerSpec Entry(const char* instance, int width, int height, bool centredOnTop) {
    return {instance, width, height, centredOnTop, &ReferenceColumns<typename Loader::Out>, &NewLoader<Loader>};
}

// One row per picker, in PickerId order: instance and caption, client area, centred above
// other windows or placed by the window system, and the loader, which names the fetch.
constexpr PickerSpec kPickers[] = {
    Entry<TGetPrescriptionTypeThread>("F_PrescriptionType", 467, 283, true),
    Entry<TGetsrvTypeThread>("F_srvType", 661, 305, true),
    Entry<TGetsrvCodeThread>("F_srvCode", 952, 425, false),
    Entry<TGetparGrpCodeThread>("F_parGrpCode", 754, 404, true),
    Entry<TGetdrugAmntIdThread>("F_drugAmntId", 866, 426, true),
    Entry<TGetdrugInstIdThread>("F_drugInstId", 791, 424, true),
};

}  // namespace

const PickerSpec& SpecOf(PickerId id) { return kPickers[static_cast<int>(id)]; }

}  // namespace vemira::pickers
