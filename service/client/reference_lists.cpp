// One reader for the six reference lists, driven by a table of members per list.
#include "service/client/reference_lists.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <stdexcept>
#include <utility>
#include <vector>

#include "service/base/memory_pages.h"
#include "service/client/transport.h"
#include "service/journal/journal.h"
#include "service/json/growing_layout.h"
#include "service/json/json_reading.h"

namespace vemira {
namespace {

// One member of a list entry: where its value goes and how it is converted. Exactly one
// of the three targets is set; `nested` is the service entry's "srvType" object.
template <class Item>
struct Field {
    std::string_view key;
    Text Item::*text = nullptr;
    Integer Item::*integer = nullptr;
    TGetsrvTypeItem Item::*nested = nullptr;
};

template <class Item>
using Fields = std::span<const Field<Item>>;

using PT = TGetPrescriptionTypeItem;
constexpr Field<PT> kPrescriptionTypeFields[] = {
    {"prescTypeId", nullptr, &PT::prescTypeId},
    {"prescTypeCode", &PT::prescTypeCode},
    {"prescTypeDesc", &PT::prescTypeDesc},
};

using ST = TGetsrvTypeItem;
constexpr Field<ST> kServiceTypeFields[] = {
    {"srvType", &ST::srvType},   {"srvTypeDes", &ST::srvTypeDes},
    {"status", &ST::status},     {"statusstDate", &ST::statusstDate},
    {"custType", &ST::custType},
};

using SC = TGetsrvCodeItem;
constexpr Field<SC> kServiceFields[] = {
    {"srvId", nullptr, &SC::srvId},
    {"srvType", nullptr, nullptr, &SC::srvType},
    {"srvCode", &SC::srvCode},
    {"srvName", &SC::srvName},
    {"srvBimSw", &SC::srvBimSw},
    {"srvSex", &SC::srvSex},
    {"srvPrice", nullptr, &SC::srvPrice},
    {"srvPriceDate", &SC::srvPriceDate},
    {"doseCode", &SC::doseCode},
    {"parTarefGrp", &SC::parTarefGrp},
    {"status", &SC::status},
    {"statusstDate", &SC::statusstDate},
    {"bGType", &SC::bGType},
    {"gSrvCode", &SC::gSrvCode},
    {"agreementFlag", &SC::agreementFlag},
    {"isDeleted", &SC::isDeleted},
    {"visible", &SC::visible},
    {"dentalServiceType", &SC::dentalServiceType},
    {"wsSrvCode", &SC::wsSrvCode},
    {"srvCodeComplete", &SC::srvCodeComplete},
};

using PG = TGetparGrpCodeItem;
constexpr Field<PG> kParaclinicGroupFields[] = {
    {"parGrpCode", &PG::parGrpCode}, {"parGrpDesc", &PG::parGrpDesc},
    {"parGrpRem", &PG::parGrpRem},   {"status", &PG::status},
    {"statusStDate", &PG::statusstDate},  // spelled with a capital S in this list only
};

using DA = TGetdrugAmntIdItem;
constexpr Field<DA> kDrugAmountFields[] = {
    {"drugAmntId", &DA::drugAmntId},       {"drugAmntCode", &DA::drugAmntCode},
    {"drugAmntSumry", &DA::drugAmntSumry}, {"drugAmntLatin", &DA::drugAmntLatin},
    {"drugAmntConcept", &DA::drugAmntConcept}, {"visibled", &DA::visibled},
};

using DI = TGetdrugInstIdItem;
constexpr Field<DI> kDrugInstructionFields[] = {
    {"drugInstId", nullptr, &DI::drugInstId},  {"drugInstCode", &DI::drugInstCode},
    {"drugInstSumry", &DI::drugInstSumry},     {"drugInstLatin", &DI::drugInstLatin},
    {"drugInstConcept", &DI::drugInstConcept}, {"visibled", &DI::visibled},
};

// Each record's member table and its row in the table of lists.
template <class Out>
struct ListTraits;
#define VEMIRA_LIST(Out, fieldTable, listId)                         \
    template <>                                                     \
    struct ListTraits<Out> {                                        \
        static Fields<Out::ItemType> fields() { return fieldTable; } \
        static constexpr ListId id = listId;                        \
    };
VEMIRA_LIST(TGetPrescriptionTypeOut, kPrescriptionTypeFields, ListId::PrescriptionType)
VEMIRA_LIST(TGetsrvTypeOut, kServiceTypeFields, ListId::ServiceType)
VEMIRA_LIST(TGetsrvCodeOut, kServiceFields, ListId::Services)
VEMIRA_LIST(TGetparGrpCodeOut, kParaclinicGroupFields, ListId::ParaclinicGroups)
VEMIRA_LIST(TGetdrugAmntIdOut, kDrugAmountFields, ListId::DrugAmounts)
VEMIRA_LIST(TGetdrugInstIdOut, kDrugInstructionFields, ListId::DrugInstructions)
#undef VEMIRA_LIST

template <class Out>
bool FetchRows(Text& error, const Text& serviceType, bool saveLog, const ReferenceRowVisitor& visit);

template <class Out>
constexpr ReferenceListSpec Row(const char* commandName, const char* description, const char* path,
                                const char* serviceTypeField, const char* consoleField, const char* keyColumn,
                                const char* captionColumn) {
    return {ListTraits<Out>::id, commandName,   description,         path,           serviceTypeField,
            consoleField,        keyColumn,     captionColumn,       &ReferenceColumns<Out>, &FetchRows<Out>};
}

// One row per list, in ListId order: command-line name, name in error texts, endpoint, the
// console field sent as the service type, the field a pick fills, key and caption columns.
constexpr ReferenceListSpec kLists[] = {
    Row<TGetPrescriptionTypeOut>("prescription-type", "prescription-type list", "/api/ws-prescription-type",
                                 nullptr, "prescTypeId", "prescTypeId", "prescTypeDesc"),
    Row<TGetsrvTypeOut>("service-type", "service-type list", "/api/ws-service-type", nullptr, "srvType",
                        "srvType", "srvTypeDes"),
    Row<TGetsrvCodeOut>("services", "service list", "/api/ws-services", "srvType", "srvCode", "srvCode",
                        "srvName"),
    Row<TGetparGrpCodeOut>("par-taref", "paraclinic-group list", "/api/ws-par-taref", nullptr, "parGrpCode",
                           "parGrpCode", "parGrpDesc"),
    Row<TGetdrugAmntIdOut>("drug-amount", "drug-amount list", "/api/ws-drug-amount", nullptr, "drugAmntId",
                           "drugAmntId", "drugAmntConcept"),
    Row<TGetdrugInstIdOut>("drug-instruction", "drug-instruction list", "/api/ws-drug-instruction", nullptr,
                           "drugInstId", "drugInstId", "drugInstConcept"),
};

constexpr bool InListIdOrder() {
    for (std::size_t i = 0; i < std::size(kLists); ++i)
        if (static_cast<std::size_t>(kLists[i].id) != i) return false;
    return true;
}
static_assert(InListIdOrder(), "the table of lists is indexed by ListId");

template <class Out>
constexpr const ReferenceListSpec& SpecOf() {
    return kLists[static_cast<int>(ListTraits<Out>::id)];
}

// Where a fault was found, for the error text.
struct Place {
    const char* list;
    size_t index;
    const char* outer;  // the nested object's key, or null
};

std::string Describe(const Place& at, std::string_view key, const std::string& fault) {
    std::string text = std::string("the ") + at.list + " answer, entry " + std::to_string(at.index) + ": \"";
    if (at.outer) text += std::string(at.outer) + "\" > \"";
    return text + std::string(key) + "\" " + fault;
}

// The value of an entry's member as its field takes it: its kind, and its text as
// json_reading::AppendValueText gives it (empty for an object or an array). A text field's
// text goes straight into the entry's member (`target`); the others' stays here until the
// entry ends. Only the first member of a name fills its slot, so the first of duplicate
// keys counts.
struct Slot {
    bool present = false;
    rapidjson::Type kind = rapidjson::kNullType;
    Text text;
    Text* target = nullptr;
};

// Empties the slots of an entry whose record is `item`, each text field's aimed at its member.
template <class Item>
void AimSlots(Item& item, Fields<Item> fields, std::vector<Slot>& slots) {
    for (size_t i = 0; i < fields.size(); ++i) {
        slots[i].present = false;
        slots[i].target = fields[i].text ? &(item.*fields[i].text) : nullptr;
    }
}

// Fills `item` from the slots of its fields (its texts are already in place), field by
// field in table order, so that a fault is told as a member-by-member reading of a
// document would tell it.
template <class Item>
bool FillEntry(Item& item, Fields<Item> fields, std::vector<Slot>& slots, std::vector<Slot>& nestedSlots,
               const Place& at, Text& error) {
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field<Item>& f = fields[i];
        Slot& slot = slots[i];
        if (!slot.present) {
            error = Describe(at, f.key, "is missing");
            return false;
        }
        if (f.text) {
            continue;
        } else if (f.integer) {
            const bool numeric = slot.kind == rapidjson::kStringType || slot.kind == rapidjson::kNumberType;
            if (!numeric || !TextToInteger(slot.text, item.*f.integer)) {
                error = Describe(at, f.key, "is not a 32-bit whole number (" +
                                                std::string(json_reading::KindName(slot.kind)) + " \"" + slot.text + "\")");
                return false;
            }
        } else {
            if (slot.kind != rapidjson::kObjectType) {
                error = Describe(at, f.key, std::string("is ") + json_reading::KindName(slot.kind) + ", not an object");
                return false;
            }
            std::vector<Slot> none;  // a service type nests nothing
            if (!FillEntry(item.*f.nested, Fields<TGetsrvTypeItem>(kServiceTypeFields), nestedSlots, none,
                           Place{at.list, at.index, f.key.data()}, error))
                return false;
        }
    }
    return true;
}

// The index in `fields` of the member named `name`, looked for at `next` first: the
// service sends the members in table order. -1 for a name the table lacks.
template <class Item>
int FieldIndex(Fields<Item> fields, std::string_view name, size_t next) {
    if (next < fields.size() && fields[next].key == name) return static_cast<int>(next);
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].key == name) return static_cast<int>(i);
    return -1;
}

// Reads a list answer's values as they come into the list's records: {"data":{"list":[
// {entry}, ...]}} with the first "data" and the first "list" counting, other members
// skipped. Each entry's members go into slots, and the entry is filled from them when it
// ends. After the first fault of shape nothing more is read; the parse goes on all the
// same, since a text that is not JSON is told as such first.
template <class Out>
class ListReader final : public json_reading::Events {
public:
    using Item = typename Out::ItemType;

    explicit ListReader(size_t textBytes)
        : fields_(ListTraits<Out>::fields()),
          slots_(fields_.size()),
          nestedSlots_(std::size(kServiceTypeFields)) {
        // Room for as many entries as the text could hold: reserved, not touched, so the
        // list never moves its records while it grows.
        size_t leastEntryBytes = 2;
        for (const Field<Item>& f : fields_) leastEntryBytes += f.key.size() + 5;
        read_.list.reserve(textBytes / leastEntryBytes + 1);
        memory_pages::PreferLarge(read_.list.data(), read_.list.capacity() * sizeof(Item));
    }

    // After the whole text was parsed: the records, or the first fault of shape.
    bool Finish(Out& out, Text& error) {
        if (!fault_.empty()) {
            error = std::move(fault_);
            return false;
        }
        out = std::move(read_);
        return true;
    }

    void Scalar(rapidjson::Type kind, std::string_view text) override {
        if (state_ == State::Done || skipped_ > 0) return;
        switch (state_) {
            case State::Root: NotAnObject(kind); break;
            case State::RootObject:
                if (std::exchange(dataNext_, false)) DataNotAnObject(kind);
                break;
            case State::Data:
                if (std::exchange(listNext_, false)) ListNotAnArray(kind);
                break;
            case State::List: EntryNotAnObject(kind); break;
            case State::Entry:
            case State::Nested:
                if (pending_) Fill(*std::exchange(pending_, nullptr), kind, text);
                break;
            case State::Done: break;
        }
    }

    void StartObject() override { Start(rapidjson::kObjectType); }
    void StartArray() override { Start(rapidjson::kArrayType); }

    void Key(std::string_view name) override {
        if (state_ == State::Done || skipped_ > 0) return;
        switch (state_) {
            case State::RootObject:
                dataNext_ = !dataSeen_ && name == "data";
                dataSeen_ = dataSeen_ || dataNext_;
                break;
            case State::Data:
                listNext_ = !listSeen_ && name == "list";
                listSeen_ = listSeen_ || listNext_;
                break;
            case State::Entry: pending_ = SlotFor(fields_, slots_, name, next_, &pendingNested_); break;
            case State::Nested:
                pending_ = SlotFor(Fields<TGetsrvTypeItem>(kServiceTypeFields), nestedSlots_, name, nestedNext_, nullptr);
                break;
            default: break;
        }
    }

    void EndObject() override {
        if (state_ == State::Done) return;
        if (skipped_ > 0) {
            --skipped_;
            return;
        }
        switch (state_) {
            case State::RootObject:
                if (!dataSeen_) Fail("the " + Name() + " answer has no \"data\"");
                state_ = State::Done;
                break;
            case State::Data:
                if (!listSeen_) Fail("the " + Name() + " answer has no \"list\" in \"data\"");
                if (state_ != State::Done) state_ = State::RootObject;
                break;
            case State::Entry: EndEntry(); break;
            case State::Nested: state_ = State::Entry; break;
            default: break;
        }
    }

    void EndArray() override {
        if (state_ == State::Done) return;
        if (skipped_ > 0) {
            --skipped_;
            return;
        }
        if (state_ == State::List) state_ = State::Data;
    }

private:
    enum class State { Root, RootObject, Data, List, Entry, Nested, Done };

    static std::string Name() { return SpecOf<Out>().description; }

    // An object or an array begins.
    void Start(rapidjson::Type kind) {
        if (state_ == State::Done) return;
        if (skipped_ > 0) {
            ++skipped_;
            return;
        }
        const bool object = kind == rapidjson::kObjectType;
        switch (state_) {
            case State::Root:
                if (object) state_ = State::RootObject;
                else NotAnObject(kind);
                return;
            case State::RootObject:
                if (std::exchange(dataNext_, false)) {
                    if (object) state_ = State::Data;
                    else DataNotAnObject(kind);
                    return;
                }
                break;
            case State::Data:
                if (std::exchange(listNext_, false)) {
                    if (!object) state_ = State::List;
                    else ListNotAnArray(kind);
                    return;
                }
                break;
            case State::List:
                if (object) BeginEntry();
                else EntryNotAnObject(kind);
                return;
            case State::Entry:
            case State::Nested:
                if (Slot* slot = std::exchange(pending_, nullptr)) {
                    Fill(*slot, kind, {});
                    if (object && state_ == State::Entry && pendingNested_) {
                        const Field<Item>& field = fields_[static_cast<size_t>(slot - slots_.data())];
                        AimSlots(read_.list.back().*field.nested, Fields<TGetsrvTypeItem>(kServiceTypeFields),
                                 nestedSlots_);
                        nestedNext_ = 0;
                        state_ = State::Nested;
                        return;
                    }
                }
                break;
            case State::Done: return;
        }
        skipped_ = 1;  // a value nothing reads
    }

    template <class Of>
    static Slot* SlotFor(Fields<Of> fields, std::vector<Slot>& slots, std::string_view name, size_t& next,
                         bool* nested) {
        const int index = FieldIndex(fields, name, next);
        if (index < 0) return nullptr;
        next = static_cast<size_t>(index) + 1;
        if (nested) *nested = fields[static_cast<size_t>(index)].nested != nullptr;
        Slot& slot = slots[static_cast<size_t>(index)];
        return slot.present ? nullptr : &slot;
    }

    static void Fill(Slot& slot, rapidjson::Type kind, std::string_view text) {
        slot.present = true;
        slot.kind = kind;
        (slot.target ? *slot.target : slot.text).assign(text);
    }

    // The entry's record is made as it begins, and its texts are read into it.
    void BeginEntry() {
        AimSlots(read_.list.emplace_back(), fields_, slots_);
        next_ = 0;
        pending_ = nullptr;
        state_ = State::Entry;
    }

    void EndEntry() {
        Text error;
        if (!FillEntry(read_.list.back(), fields_, slots_, nestedSlots_, Place{SpecOf<Out>().description, entries_, nullptr},
                       error)) {
            Fail(std::move(error));
            return;
        }
        ++entries_;
        state_ = State::List;
    }

    void NotAnObject(rapidjson::Type kind) {
        Fail("the " + Name() + " answer is " + json_reading::KindName(kind) + ", not an object");
    }
    void DataNotAnObject(rapidjson::Type kind) {
        Fail("the " + Name() + " answer has " + json_reading::KindName(kind) + " for \"data\", not an object");
    }
    void ListNotAnArray(rapidjson::Type kind) {
        Fail("the " + Name() + " answer has " + json_reading::KindName(kind) + " for \"data\" > \"list\", not an array");
    }
    void EntryNotAnObject(rapidjson::Type kind) {
        Fail("the " + Name() + " answer, entry " + std::to_string(entries_) + " is " + json_reading::KindName(kind) +
             ", not an object");
    }

    void Fail(std::string fault) {
        fault_ = std::move(fault);
        state_ = State::Done;
        Out().list.swap(read_.list);  // the records read so far are of no use
    }

    const Fields<Item> fields_;
    std::vector<Slot> slots_, nestedSlots_;
    Out read_;
    std::string fault_;
    State state_ = State::Root;
    size_t skipped_ = 0;  // depth inside a value nothing reads
    bool dataSeen_ = false, dataNext_ = false, listSeen_ = false, listNext_ = false;
    size_t entries_ = 0;
    size_t next_ = 0, nestedNext_ = 0;  // where the next member is looked for first
    Slot* pending_ = nullptr;           // the slot the next value fills, if any
    bool pendingNested_ = false;        // that slot's field is the nested record
};

// Reads a list answer's text into `out` with `parse` (json_reading::ReadEvents or its form
// that gives the text's memory back as it goes).
template <class Out, class Parse>
bool ReadListText(size_t textBytes, Parse parse, Out& out, Text& error) {
    ListReader<Out> reader(textBytes);
    Text failure;
    if (!parse(reader, failure)) {
        error = std::string("the ") + SpecOf<Out>().description + " answer is " + failure;
        return false;
    }
    return reader.Finish(out, error);
}

template <class Out>
Out Fetch(Text& error, const Text& serviceType, bool saveLog) {
    try {
        Text query;
        if (SpecOf<Out>().serviceTypeField) AddQueryParam(query, "serviceType", serviceType);
        Text answer;
        Text failure;
        const journal::ExchangeLabel label(SpecOf<Out>().commandName, false);
        // A large answer is read here while the transport lays it out on another thread.
        Out out;
        bool read = false;
        Text readFailure;
        const detail::GrowingLayoutReader readAsLaidOut = [&](detail::GrowingLayout& layout) {
            try {
                read = ReadListText(
                    layout.expectedBytes,
                    [&layout](json_reading::Events& events, Text& e) {
                        return json_reading::ReadGrowingLayoutGivingBack(layout, events, e);
                    },
                    out, readFailure);
            } catch (const std::exception& e) {
                readFailure = std::string("the ") + SpecOf<Out>().description + " could not be read: " + e.what();
            }
        };
        bool wasReadAsLaidOut = false;
        if (!detail::GetFromServiceReadingLayout(ServiceBaseAddress() + SpecOf<Out>().path, query, saveLog, answer,
                                                 failure, readAsLaidOut, wasReadAsLaidOut)) {
            error = failure;  // the exchange's own failure, whatever the reading saw of it
            return {};
        }
        if (!wasReadAsLaidOut) read = ReadLaidOutReferenceList(answer, out, readFailure);
        if (!read) {
            error = readFailure;
            return {};
        }
        return out;
    } catch (const std::exception& e) {
        error = std::string("the ") + SpecOf<Out>().description + " could not be read: " + e.what();
        return {};
    }
}

// Column names and cell texts walk the same table, spreading the nested record.
template <class Item>
void AppendColumns(Fields<Item> fields, const std::string& prefix, std::vector<std::string>& columns) {
    for (const Field<Item>& f : fields) {
        if (f.nested)
            AppendColumns(Fields<TGetsrvTypeItem>(kServiceTypeFields), prefix + std::string(f.key) + "_", columns);
        else
            columns.push_back(prefix + std::string(f.key));
    }
}

template <class Item>
void AppendCells(const Item& item, Fields<Item> fields, std::vector<std::string>& cells, size_t& column) {
    for (const Field<Item>& f : fields) {
        if (f.text)
            cells[column++].assign(item.*f.text);
        else if (f.integer)
            cells[column++] = IntegerToText(item.*f.integer);
        else
            AppendCells(item.*f.nested, Fields<TGetsrvTypeItem>(kServiceTypeFields), cells, column);
    }
}

// AppendCells as views into `item`; whole numbers are written into `numbers`, by column.
template <class Item>
void AppendCellViews(const Item& item, Fields<Item> fields, std::vector<std::string_view>& cells,
                     std::vector<std::string>& numbers, size_t& column) {
    for (const Field<Item>& f : fields) {
        if (f.text) {
            cells[column++] = item.*f.text;
        } else if (f.integer) {
            numbers[column] = IntegerToText(item.*f.integer);
            cells[column] = numbers[column];
            ++column;
        } else {
            AppendCellViews(item.*f.nested, Fields<TGetsrvTypeItem>(kServiceTypeFields), cells, numbers, column);
        }
    }
}

}  // namespace

template <class Out>
bool ReadReferenceList(const std::string& answer, Out& out, Text& error) {
    out.list.clear();
    return ReadListText(
        answer.size(),
        [&answer](json_reading::Events& events, Text& e) { return json_reading::ReadEvents(answer, events, e); },
        out, error);
}

template <class Out>
bool ReadLaidOutReferenceList(Text& answer, Out& out, Text& error) {
    out.list.clear();
    // Nothing reads the answer text after this: its pages go back as the records grow.
    const bool read = ReadListText(
        answer.size(),
        [&answer](json_reading::Events& events, Text& e) {
            return json_reading::ReadLaidOutGivingBack(answer, events, e);
        },
        out, error);
    Text().swap(answer);
    return read;
}

template <class Out>
const std::vector<std::string>& ReferenceColumns() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> names;
        AppendColumns(ListTraits<Out>::fields(), "", names);
        return names;
    }();
    return columns;
}

template <class Out>
void ReferenceCells(const typename Out::ItemType& item, std::vector<std::string>& cells) {
    cells.resize(ReferenceColumns<Out>().size());
    size_t column = 0;
    AppendCells(item, ListTraits<Out>::fields(), cells, column);
}

template <class Out>
const ReferenceListSpec& ReferenceListOf() {
    return SpecOf<Out>();
}

template <class Out>
Out FetchReferenceList(Text& error, const Text& serviceType, bool saveLog) {
    return Fetch<Out>(error, serviceType, saveLog);
}

namespace {

template <class Out>
bool FetchRows(Text& error, const Text& serviceType, bool saveLog, const ReferenceRowVisitor& visit) {
    Text failure;
    const Out out = Fetch<Out>(failure, serviceType, saveLog);
    if (!failure.empty()) {
        error = failure;
        return false;
    }
    // Views into each entry; a whole number's text is written into its column's string.
    const size_t columns = ReferenceColumns<Out>().size();
    std::vector<std::string_view> cells(columns);
    std::vector<std::string> numbers(columns);
    for (const auto& item : out.list) {
        size_t column = 0;
        AppendCellViews(item, ListTraits<Out>::fields(), cells, numbers, column);
        visit(cells);
    }
    return true;
}

}  // namespace

#define VEMIRA_INSTANTIATE(Out)                                                              \
    template const ReferenceListSpec& ReferenceListOf<Out>();                                \
    template Out FetchReferenceList<Out>(Text&, const Text&, bool);                          \
    template bool ReadReferenceList<Out>(const std::string&, Out&, Text&);                   \
    template bool ReadLaidOutReferenceList<Out>(Text&, Out&, Text&);                         \
    template const std::vector<std::string>& ReferenceColumns<Out>();                        \
    template void ReferenceCells<Out>(const Out::ItemType&, std::vector<std::string>&);
VEMIRA_INSTANTIATE(TGetPrescriptionTypeOut)
VEMIRA_INSTANTIATE(TGetsrvTypeOut)
VEMIRA_INSTANTIATE(TGetsrvCodeOut)
VEMIRA_INSTANTIATE(TGetparGrpCodeOut)
VEMIRA_INSTANTIATE(TGetdrugAmntIdOut)
VEMIRA_INSTANTIATE(TGetdrugInstIdOut)
#undef VEMIRA_INSTANTIATE

size_t Utf16UnitsPrefix(std::string_view text, size_t units) {
    if (text.size() <= units) return text.size();  // fewer bytes than units: nothing to cut
    size_t pos = 0, counted = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const size_t width = length == 4 ? 2 : 1;
        if (counted + width > units) break;
        counted += width;
        pos += length;
    }
    return std::min(pos, text.size());
}

void CutToUtf16Units(std::string& text, size_t units) {
    const size_t kept = Utf16UnitsPrefix(text, units);
    if (kept < text.size()) text.resize(kept);
}

std::span<const ReferenceListSpec> ReferenceLists() { return kLists; }

const ReferenceListSpec& ReferenceListById(ListId id) { return kLists[static_cast<int>(id)]; }

const ReferenceListSpec* FindReferenceList(std::string_view commandName) {
    for (const ReferenceListSpec& list : kLists)
        if (commandName == list.commandName) return &list;
    return nullptr;
}

TGetPrescriptionTypeOut GetPrescriptionType(Text& error, bool saveLog) {
    return Fetch<TGetPrescriptionTypeOut>(error, {}, saveLog);
}
TGetsrvTypeOut GetsrvType(Text& error, bool saveLog) { return Fetch<TGetsrvTypeOut>(error, {}, saveLog); }
TGetsrvCodeOut GetsrvCode(Text& error, const Text& srvType, bool saveLog) {
    return Fetch<TGetsrvCodeOut>(error, srvType, saveLog);
}
TGetparGrpCodeOut GetparGrpCode(Text& error, bool saveLog) { return Fetch<TGetparGrpCodeOut>(error, {}, saveLog); }
TGetdrugAmntIdOut GetdrugAmntId(Text& error, bool saveLog) { return Fetch<TGetdrugAmntIdOut>(error, {}, saveLog); }
TGetdrugInstIdOut GetdrugInstId(Text& error, bool saveLog) { return Fetch<TGetdrugInstIdOut>(error, {}, saveLog); }

}  // namespace vemira
