// The loader of one showing of a picker: one thread class for the six lists, told apart by
// the record it fetches. It hands the window's first step (show the wait window, take the
// console's inputs) to the user-interface thread, fetches the list and packs its rows on
// its own thread, hands the fill (or the error) back, and ends by closing the wait. Every
// step is bound to the picker window: a step for a window that has gone is dropped.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pickers/picker_rows.h"
#include "pickers/picker_window.h"
#include "service/client/reference_lists.h"
#include "service/client/Vemira_Test.h"
#include "ui/ui_handover.h"
#include "ui/worker_thread.h"

namespace vemira::pickers {

// What a load shares with the steps it hands to the user-interface thread: the inputs,
// the fetch's error text, the fetched record and the rows made from it. It lives until
// the loader and every handed-over step are done with it.
struct TListLoadBase {
    LoadInputs inputs;
    Text aErrorM;
    PickerRows rows;
};
template <class Out>
struct TListLoad : TListLoadBase {
    Out record;
    Out& Record() { return record; }
};
// The six records under the names they are known by.
#define VEMIRA_LIST_LOAD(Out, recordMember)    \
    template <>                                \
    struct TListLoad<Out> : TListLoadBase {    \
        Out recordMember;                      \
        Out& Record() { return recordMember; } \
    };
VEMIRA_LIST_LOAD(TGetPrescriptionTypeOut, aGetPrescriptionTypeOut)
VEMIRA_LIST_LOAD(TGetsrvTypeOut, aGetsrvTypeOut)
VEMIRA_LIST_LOAD(TGetsrvCodeOut, aGetsrvCodeOut)
VEMIRA_LIST_LOAD(TGetparGrpCodeOut, aGetparGrpCodeOut)
VEMIRA_LIST_LOAD(TGetdrugAmntIdOut, aGetdrugAmntIdOut)
VEMIRA_LIST_LOAD(TGetdrugInstIdOut, aGetdrugInstIdOut)
#undef VEMIRA_LIST_LOAD

// The rows of items [first, last) of a fetched list, each cell cut to the column's width.
template <class Out, class Items>
PickerRows RowsOfItems(Items first, Items last) {
    PickerRowsBuilder builder(ReferenceColumns<Out>().size());
    builder.Reserve(static_cast<std::size_t>(last - first), 0);
    std::vector<std::string> cells;
    for (; first != last; ++first) {
        ReferenceCells<Out>(*first, cells);
        builder.AppendCut(cells);
    }
    return builder.Finish();
}

// A list at least this long is packed in two halves at once.
inline constexpr std::size_t kRowsPackedInHalvesFrom = 20000;

// The rows of a fetched list. A long one is packed in two halves at once, the second on a
// thread of its own: by then the reading is done and the other core is free.
template <class Out>
PickerRows RowsOf(const Out& record, std::size_t inHalvesFrom = kRowsPackedInHalvesFrom) {
    const auto& items = record.list;
    if (items.size() < std::max<std::size_t>(inHalvesFrom, 2)) return RowsOfItems<Out>(items.begin(), items.end());
    const auto middle = items.begin() + static_cast<std::ptrdiff_t>(items.size() / 2);
    PickerRows second;
    std::exception_ptr secondFailed;
    std::thread packer([&] {
        try {
            second = RowsOfItems<Out>(middle, items.end());
        } catch (...) {
            secondFailed = std::current_exception();
        }
    });
    PickerRows rows;
    try {
        rows = RowsOfItems<Out>(items.begin(), middle);
    } catch (...) {
        packer.join();
        throw;
    }
    packer.join();
    if (secondFailed) std::rethrow_exception(secondFailed);
    rows.Append(std::move(second));
    return rows;
}

template <class Out>
class TGetListThread : public ui::WorkerThread {
public:
    TGetListThread(PickerWindow& window, unsigned showing, std::shared_ptr<ExchangeCanceller> canceller)
        : window_(&window), showing_(showing), canceller_(std::move(canceller)) {}

    static ui::WorkerThread* New(PickerWindow& window, unsigned showing, std::shared_ptr<ExchangeCanceller> canceller) {
        return new TGetListThread(window, showing, std::move(canceller));
    }

protected:
    void Execute() override {
        const auto load = std::make_shared<TListLoad<Out>>();
        PickerWindow* const window = window_;
        // A hand-over refused means the program is closing or the window has gone: the
        // load ends there.
        if (!ui::RunOnUiThread(window, [load, window] { load->inputs = window->BeginLoad(); })) return;

        bool fetched = false;
        try {
            {
                const CancellableExchanges cancellable(*canceller_);
                load->Record() = FetchReferenceList<Out>(load->aErrorM, load->inputs.serviceType, load->inputs.saveLog);
            }
            // An overtaken load packs nothing: its rows would never be shown.
            if (load->aErrorM.empty() && !canceller_->Cancelled()) load->rows = RowsOf(load->Record());
            fetched = true;
        } catch (const std::exception& e) {
            qWarning("a list load failed: %s", e.what());
        } catch (...) {
            qWarning("a list load failed");
        }

        const bool shown = !fetched || ui::RunOnUiThread(window, [load, window, showing = showing_] {
            window->ShowLoadResult(showing, load->aErrorM, load->rows);
        });
        if (shown) ui::RunOnUiThread(window, [window] { window->EndLoad(); });
        // Nothing reads the record after its rows are made, and a hundred thousand services
        // held beside their rows would double the load's memory: it goes now, once the
        // rows are shown and the wait is closed (freeing it takes a few milliseconds).
        load->Record() = Out();
    }

private:
    PickerWindow* const window_;
    const unsigned showing_;
    const std::shared_ptr<ExchangeCanceller> canceller_;
};

}  // namespace vemira::pickers

using TGetPrescriptionTypeThread = vemira::pickers::TGetListThread<vemira::TGetPrescriptionTypeOut>;
using TGetsrvTypeThread = vemira::pickers::TGetListThread<vemira::TGetsrvTypeOut>;
using TGetsrvCodeThread = vemira::pickers::TGetListThread<vemira::TGetsrvCodeOut>;
using TGetparGrpCodeThread = vemira::pickers::TGetListThread<vemira::TGetparGrpCodeOut>;
using TGetdrugAmntIdThread = vemira::pickers::TGetListThread<vemira::TGetdrugAmntIdOut>;
using TGetdrugInstIdThread = vemira::pickers::TGetListThread<vemira::TGetdrugInstIdOut>;
