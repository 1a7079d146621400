// One reader for the six reference lists, driven by a table of members per list.
#include "service/reference_lists.h"

#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <stdexcept>

#include "service/json_reading.h"

namespace vemira {
namespace {

using json_reading::Value;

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
// The order of a table matters twice: it is the order in which ReadEntry expects the members, and
// the order of the columns that AppendColumns and AppendCells produce.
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
// The second row is the only nested one: its value is an object read with kServiceTypeFields. The
// 19 plain members and the 5 nested ones make 24 columns.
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
// Ties an answer type to its member table and its ListId. The primary template is only declared,
// so using a list without such a line does not compile.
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

// Builds one row of kLists, with the list's functions as plain pointers so that callers can work
// on any list without knowing its type. FetchRows is only declared at this point, which is enough
// to take its address; its body follows further down.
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

// SpecOf and ReferenceListById use a ListId as an index into kLists without searching. Were the
// first two rows swapped, kLists[0].id would be 1 and the build would stop at the assertion below,
// instead of one list being fetched from another's endpoint.
constexpr bool InListIdOrder() {
    for (std::size_t i = 0; i < std::size(kLists); ++i)
        if (static_cast<std::size_t>(kLists[i].id) != i) return false;
    return true;
}
static_assert(InListIdOrder(), "the table of lists is indexed by ListId");

// Finds a list's row from its answer type alone, so the name and the endpoint are written down
// only in kLists.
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

// For the list "service list", index 3, outer "srvType", key "status" and fault "is missing" the
// text is: the service list answer, entry 3: "srvType" > "status" is missing. Indexes count from
// 0.
std::string Describe(const Place& at, std::string_view key, const std::string& fault) {
    std::string text = std::string("the ") + at.list + " answer, entry " + std::to_string(at.index) + ": \"";
    if (at.outer) text += std::string(at.outer) + "\" > \"";
    return text + std::string(key) + "\" " + fault;
}

// Compares by length and bytes, so a name that contains a zero byte cannot pass for a shorter key.
bool NameIs(const Value& name, std::string_view key) {
    return name.GetStringLength() == key.size() && std::memcmp(name.GetString(), key.data(), key.size()) == 0;
}

// Fills `item` in one pass over the table. Each member in the table is required, while members of
// the entry that the table does not know are ignored. It stops at the first fault and leaves
// `item` half filled, which is harmless because ReadList throws the whole record away then. The
// recursion goes one level deep, as kServiceTypeFields has no nested row.
template <class Item>
bool ReadEntry(const Value& entry, Item& item, Fields<Item> fields, const Place& at, Text& error) {
    // The service sends the members in table order: while every member so far was the
    // expected one, the next key is looked for at the next place first. None before it can
    // hold the same name, so the first of duplicate keys still counts.
    auto next = entry.MemberBegin();
    // Once false it stays false for the rest of the entry. After one unexpected member, `next` no
    // longer has only matched names before it, so a match there could be the second of two
    // duplicates; each later key is then looked up from the start.
    bool inOrder = true;
    for (const Field<Item>& f : fields) {
        const Value* value = nullptr;
        if (inOrder && next != entry.MemberEnd() && NameIs(next->name, f.key)) {
            value = &next->value;
            ++next;
        } else {
            inOrder = false;
            value = json_reading::Member(entry, f.key);
        }
        if (!value) {
            error = Describe(at, f.key, "is missing");
            return false;
        }
        // The text is appended to a field that is still empty, since ReadList starts from a fresh
        // record. Reading twice into the same item would join the two texts.
        if (f.text) {
            json_reading::AppendValueText(*value, item.*f.text);
        } else if (f.integer) {
            const Text digits = json_reading::ValueText(*value);
            // A number and a string holding one are both accepted, as long as TextToInteger can
            // convert the text. Any other kind, such as null or true, is refused whatever its text
            // is.
            if (!(value->IsString() || value->IsNumber()) || !TextToInteger(digits, item.*f.integer)) {
                error = Describe(at, f.key, "is not a 32-bit whole number (" +
                                                std::string(json_reading::KindName(*value)) + " \"" + digits + "\")");
                return false;
            }
        } else {
            if (!value->IsObject()) {
                error = Describe(at, f.key, std::string("is ") + json_reading::KindName(*value) + ", not an object");
                return false;
            }
            // The nested call follows its own member order and keeps the outer entry's index for
            // the error text. Place holds a plain C string, so f.key.data() relies on the keys of
            // the tables being string literals, which end in a zero byte.
            if (!ReadEntry(*value, item.*f.nested, Fields<TGetsrvTypeItem>(kServiceTypeFields),
                           Place{at.list, at.index, f.key.data()}, error))
                return false;
        }
    }
    return true;
}

// Reads the entries of a parsed list answer into `out`.
template <class Out>
bool ReadList(const json_reading::Document& document, Out& out, Text& error) {
    using Traits = ListTraits<Out>;
    // The name opens each error text below, so a user who loads several lists can tell which
    // answer was at fault.
    const std::string name = SpecOf<Out>().description;
    if (!document.IsObject()) {
        error = "the " + name + " answer is " + json_reading::KindName(document) + ", not an object";
        return false;
    }
    const Value* data = json_reading::Member(document, "data");
    // A missing member and one of the wrong kind both stop the reading, but with different texts:
    // the pointer is null only in the first case.
    if (!data || !data->IsObject()) {
        error = "the " + name + " answer has " +
                (data ? std::string(json_reading::KindName(*data)) + " for \"data\", not an object"
                      : std::string("no \"data\""));
        return false;
    }
    const Value* list = json_reading::Member(*data, "list");
    if (!list || !list->IsArray()) {
        error = "the " + name + " answer has " +
                (list ? std::string(json_reading::KindName(*list)) + " for \"data\" > \"list\", not an array"
                      : std::string("no \"list\" in \"data\""));
        return false;
    }
    // Everything is read into a local record and moved to `out` only at the end, so a fault in the
    // last entry leaves `out` as it was and never half filled.
    Out read;
    // Sized once from the array, so the entries are not moved about while they are filled. An
    // empty array is a valid answer and gives an empty list.
    read.list.resize(list->Size());
    for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
        const Value& entry = (*list)[i];
        if (!entry.IsObject()) {
            error = "the " + name + " answer, entry " + std::to_string(i) + " is " +
                    json_reading::KindName(entry) + ", not an object";
            return false;
        }
        if (!ReadEntry(entry, read.list[i], Traits::fields(), Place{SpecOf<Out>().description, i, nullptr}, error))
            return false;
    }
    out = std::move(read);
    return true;
}

// Parses the text and puts the list's name before the parser's failure. It says nothing about the
// shape of the document, which ReadList checks.
template <class Out>
bool ParseListAnswer(const std::string& answer, json_reading::Document& document, Text& error) {
    Text failure;
    if (json_reading::Parse(answer, document, failure)) return true;
    error = std::string("the ") + SpecOf<Out>().description + " answer is " + failure;
    return false;
}

// Runs one exchange from query to typed list. `error` is written only on failure and is not
// cleared on success, so a caller that tests it must pass an empty text. An empty list with no
// error is a real answer. Exceptions are turned into an error text as well, so callers need only
// one way of handling failure.
template <class Out>
Out Fetch(Text& error, const Text& serviceType, bool saveLog) {
    try {
        Text query;
        // The parameter goes out only for a list whose row names a console field for it, which is
        // the service list alone; for the other five `serviceType` is ignored.
        if (SpecOf<Out>().serviceTypeField) AddQueryParam(query, "serviceType", serviceType);
        Text answer;
        Text failure;
        if (!GetFromService(ServiceBaseAddress() + SpecOf<Out>().path, query, answer, failure, saveLog)) {
            error = failure;
            return {};
        }
        json_reading::Document document;
        if (!ParseListAnswer<Out>(answer, document, failure)) {
            error = failure;
            return {};
        }
        // Swapping with a temporary gives the buffer back at once, whereas clear() may keep its
        // capacity. It must come after the parse, which reads from `answer`.
        Text().swap(answer);  // the document holds copies: a long list needs the memory
        Out out;
        if (!ReadList(document, out, failure)) {
            error = failure;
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
        // The prefix keeps nested names apart from outer ones: a service has its own "status", and
        // the one of its type becomes "srvType_status".
        if (f.nested)
            AppendColumns(Fields<TGetsrvTypeItem>(kServiceTypeFields), prefix + std::string(f.key) + "_", columns);
        else
            columns.push_back(prefix + std::string(f.key));
    }
}

// Must test the targets and recurse just as AppendColumns does, or the texts end up under the
// wrong headings. `column` is passed by reference so that the outer loop goes on after the cells
// of the nested record: with srvId in cell 0, the type fills cells 1 to 5 and srvCode goes to cell
// 6. `cells` must already have its full size.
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

}  // namespace

template <class Out>
bool ReadReferenceList(const std::string& answer, Out& out, Text& error) {
    // Cleared first because ReadList leaves `out` alone on failure; without this an old list would
    // survive beside the error.
    out.list.clear();
    json_reading::Document document;
    return ParseListAnswer<Out>(answer, document, error) && ReadList(document, out, error);
}

template <class Out>
const std::vector<std::string>& ReferenceColumns() {
    // Built once for each list type, at the first call, so the returned reference stays valid
    // until the program ends.
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> names;
        AppendColumns(ListTraits<Out>::fields(), "", names);
        return names;
    }();
    return columns;
}

template <class Out>
void ReferenceCells(const typename Out::ItemType& item, std::vector<std::string>& cells) {
    // After the first entry the size is already right and nothing is freed, so each string's
    // storage serves the next entry. The old texts need no clearing, as AppendCells overwrites
    // each cell.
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

// Visits the rows only after the whole answer has been read, so a failure never shows part of a
// list.
template <class Out>
bool FetchRows(Text& error, const Text& serviceType, bool saveLog, const ReferenceRowVisitor& visit) {
    // A text of its own, because Fetch does not clear the one it is given: an old message in
    // `error` would otherwise be taken for a failure of this call.
    Text failure;
    const Out out = Fetch<Out>(failure, serviceType, saveLog);
    if (!failure.empty()) {
        error = failure;
        return false;
    }
    // One vector serves all rows, so a visitor that wants to keep a row must copy it.
    std::vector<std::string> cells;
    for (const auto& item : out.list) {
        ReferenceCells<Out>(item, cells);
        visit(cells);
    }
    return true;
}

}  // namespace

// The header only declares these templates and their bodies are here, so each list needs a line
// below for other files to link. A new list also needs its member table, a VEMIRA_LIST line and a
// row in kLists.
#define VEMIRA_INSTANTIATE(Out)                                                              \
    template const ReferenceListSpec& ReferenceListOf<Out>();                                \
    template Out FetchReferenceList<Out>(Text&, const Text&, bool);                          \
    template bool ReadReferenceList<Out>(const std::string&, Out&, Text&);                   \
    template const std::vector<std::string>& ReferenceColumns<Out>();                        \
    template void ReferenceCells<Out>(const Out::ItemType&, std::vector<std::string>&);
VEMIRA_INSTANTIATE(TGetPrescriptionTypeOut)
VEMIRA_INSTANTIATE(TGetsrvTypeOut)
VEMIRA_INSTANTIATE(TGetsrvCodeOut)
VEMIRA_INSTANTIATE(TGetparGrpCodeOut)
VEMIRA_INSTANTIATE(TGetdrugAmntIdOut)
VEMIRA_INSTANTIATE(TGetdrugInstIdOut)
#undef VEMIRA_INSTANTIATE

void CutToUtf16Units(std::string& text, size_t units) {
    // A character takes at least as many bytes in UTF-8 as it takes units in UTF-16, so a text
    // this short cannot be over the limit.
    if (text.size() <= units) return;  // fewer bytes than units: nothing to cut
    size_t pos = 0, counted = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        // The length comes from the lead byte alone. The continuation bytes are not looked at, so
        // the text is expected to be well-formed UTF-8.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const size_t width = length == 4 ? 2 : 1;
        // With `units` 2 and the text "a", U+1F600, "b" (6 bytes), "a" counts 1 and the next
        // character would bring the count to 3, so the loop stops at byte 1 and "a" is left.
        if (counted + width > units) break;
        counted += width;
        pos += length;
    }
    // `pos` lies on a character boundary here. The test also keeps resize from lengthening the
    // text when a cut-off last character has carried `pos` past the end.
    if (pos < text.size()) text.resize(pos);
}

std::span<const ReferenceListSpec> ReferenceLists() { return kLists; }

// The id is not checked against the table's size, so it must be one of the ids listed in kLists.
const ReferenceListSpec& ReferenceListById(ListId id) { return kLists[static_cast<int>(id)]; }

// Matches the whole name, case included, and gives null when no list has it. The pointer is to
// static data and need not be freed.
const ReferenceListSpec* FindReferenceList(std::string_view commandName) {
    for (const ReferenceListSpec& list : kLists)
        if (commandName == list.commandName) return &list;
    return nullptr;
}

// The empty service type is never sent, because this list's row has no service-type field. The
// same holds for the other functions below that pass {}.
TGetPrescriptionTypeOut GetPrescriptionType(Text& error, bool saveLog) {
    return Fetch<TGetPrescriptionTypeOut>(error, {}, saveLog);
}
TGetsrvTypeOut GetsrvType(Text& error, bool saveLog) { return Fetch<TGetsrvTypeOut>(error, {}, saveLog); }
// The only one of the six that passes a service type on; it becomes the query's "serviceType"
// parameter.
TGetsrvCodeOut GetsrvCode(Text& error, const Text& srvType, bool saveLog) {
    return Fetch<TGetsrvCodeOut>(error, srvType, saveLog);
}
TGetparGrpCodeOut GetparGrpCode(Text& error, bool saveLog) { return Fetch<TGetparGrpCodeOut>(error, {}, saveLog); }
TGetdrugAmntIdOut GetdrugAmntId(Text& error, bool saveLog) { return Fetch<TGetdrugAmntIdOut>(error, {}, saveLog); }
TGetdrugInstIdOut GetdrugInstId(Text& error, bool saveLog) { return Fetch<TGetdrugInstIdOut>(error, {}, saveLog); }

}  // namespace vemira
