// The loader of one showing of a picker: one thread class for the six lists, told apart by
// the fetch it calls. It shows the wait window and takes the console's inputs on the
// user-interface thread, fetches the list and packs its rows on its own thread, hands the
// fill (or the error) back to the user-interface thread and ends by closing the wait.
#pragma once

#include <QtGlobal>

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/ui_handover.h"
#include "app/worker_thread.h"
#include "pickers/picker_rows.h"
#include "service/Vemira_Test.h"
#include "service/reference_lists.h"

class PickerWindow;

namespace vemira::pickers {

// What a load shares with the steps it hands to the user-interface thread: the fetch's
// error text, the fetched record under its own name, and the rows made from it. It lives
// until the loader and every handed-over step are done with it.
template <class Out>
struct TListLoad;
#define VEMIRA_LIST_LOAD(Out, recordMember)       \
    template <>                                   \
    struct TListLoad<Out> {                       \
        Text aErrorM;                             \
        Out recordMember;                         \
        PickerRows rows;                          \
        Out& Record() { return recordMember; }    \
    };
VEMIRA_LIST_LOAD(TGetPrescriptionTypeOut, aGetPrescriptionTypeOut)
VEMIRA_LIST_LOAD(TGetsrvTypeOut, aGetsrvTypeOut)
VEMIRA_LIST_LOAD(TGetsrvCodeOut, aGetsrvCodeOut)
VEMIRA_LIST_LOAD(TGetparGrpCodeOut, aGetparGrpCodeOut)
VEMIRA_LIST_LOAD(TGetdrugAmntIdOut, aGetdrugAmntIdOut)
VEMIRA_LIST_LOAD(TGetdrugInstIdOut, aGetdrugInstIdOut)
#undef VEMIRA_LIST_LOAD

// What a load takes from the console, on the user-interface thread.
struct LoadInputs {
    bool saveLog = false;
    Text serviceType;  // E_srvType as it stands, for the service list only
};

// Step 1, on the user-interface thread: shows the wait window without blocking and takes
// the inputs.
LoadInputs BeginLoad(bool takesServiceType);
// Step 3, on the user-interface thread: the window's fill step or error step, unless a
// later showing of the window has started a load of its own since.
void ShowLoadResult(PickerWindow& window, unsigned showing, const Text& error, PickerRows& rows);
// Step 4, on the user-interface thread, at the end of every load: the wait window is
// closed, whoever else still waits in it.
void EndLoad();

// The rows of a fetched list, each cell cut to the column's width.
template <class Out>
PickerRows RowsOf(const Out& record) {
    PickerRowsBuilder builder(ReferenceColumns<Out>().size());
    builder.Reserve(record.list.size(), 0);
    std::vector<std::string> cells;
    for (const auto& item : record.list) {
        ReferenceCells<Out>(item, cells);
        builder.AppendCut(cells);
    }
    return builder.Finish();
}

template <class Out, class... Arguments>
Out RecordOf(Out (*fetch)(Arguments...));

template <auto Fetch>
class TGetListThread : public app::WorkerThread {
public:
    using Out = decltype(RecordOf(Fetch));
    static constexpr bool kTakesServiceType = std::is_invocable_v<decltype(Fetch), Text&, const Text&, bool>;

    TGetListThread(PickerWindow& window, unsigned showing) : window_(window), showing_(showing) {}

protected:
    void Execute() override {
        const auto load = std::make_shared<TListLoad<Out>>();
        LoadInputs inputs;
        if (!app::RunOnUiThread([&inputs] { inputs = BeginLoad(kTakesServiceType); })) return;

        bool fetched = false;
        try {
            if constexpr (kTakesServiceType)
                load->Record() = Fetch(load->aErrorM, inputs.serviceType, inputs.saveLog);
            else
                load->Record() = Fetch(load->aErrorM, inputs.saveLog);
            if (load->aErrorM.empty()) load->rows = RowsOf(load->Record());
            // Nothing reads the record after its rows are made: a hundred thousand
            // services held twice would double the load's memory.
            load->Record() = Out();
            fetched = true;
        } catch (const std::exception& e) {
            qWarning("a list load failed: %s", e.what());
        } catch (...) {
            qWarning("a list load failed");
        }

        // A hand-over refused means the program is closing: the load ends there.
        if (fetched && !app::RunOnUiThread([load, window = &window_, showing = showing_] {
                ShowLoadResult(*window, showing, load->aErrorM, load->rows);
            }))
            return;
        app::RunOnUiThread(EndLoad);
    }

private:
    PickerWindow& window_;
    const unsigned showing_;
};

}  // namespace vemira::pickers

using TGetPrescriptionTypeThread = vemira::pickers::TGetListThread<&vemira::GetPrescriptionType>;
using TGetsrvTypeThread = vemira::pickers::TGetListThread<&vemira::GetsrvType>;
using TGetsrvCodeThread = vemira::pickers::TGetListThread<&vemira::GetsrvCode>;
using TGetparGrpCodeThread = vemira::pickers::TGetListThread<&vemira::GetparGrpCode>;
using TGetdrugAmntIdThread = vemira::pickers::TGetListThread<&vemira::GetdrugAmntId>;
using TGetdrugInstIdThread = vemira::pickers::TGetListThread<&vemira::GetdrugInstId>;
