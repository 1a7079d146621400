// One reader for the six reference lists, driven by a table of members per list.
#include "service/reference_lists.h"

#include <cstring>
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

// The table, the list's name in error texts and its endpoint, per list record.
template <class Out>
struct ListTraits;
#define VEMIRA_LIST(Out, fieldTable, listName, listPath)                        \
    template <>                                                                \
    struct ListTraits<Out> {                                                   \
        static Fields<Out::ItemType> fields() { return fieldTable; }           \
        static constexpr const char* name = listName;                          \
        static constexpr const char* path = listPath;                          \
    };
VEMIRA_LIST(TGetPrescriptionTypeOut, kPrescriptionTypeFields, "prescription-type list", "/api/ws-prescription-type")
VEMIRA_LIST(TGetsrvTypeOut, kServiceTypeFields, "service-type list", "/api/ws-service-type")
VEMIRA_LIST(TGetsrvCodeOut, kServiceFields, "service list", "/api/ws-services")
VEMIRA_LIST(TGetparGrpCodeOut, kParaclinicGroupFields, "paraclinic-group list", "/api/ws-par-taref")
VEMIRA_LIST(TGetdrugAmntIdOut, kDrugAmountFields, "drug-amount list", "/api/ws-drug-amount")
VEMIRA_LIST(TGetdrugInstIdOut, kDrugInstructionFields, "drug-instruction list", "/api/ws-drug-instruction")
#undef VEMIRA_LIST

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

bool NameIs(const Value& name, std::string_view key) {
    return name.GetStringLength() == key.size() && std::memcmp(name.GetString(), key.data(), key.size()) == 0;
}

template <class Item>
bool ReadEntry(const Value& entry, Item& item, Fields<Item> fields, const Place& at, Text& error) {
    // The service sends the members in table order: while every member so far was the
    // expected one, the next key is looked for at the next place first. None before it can
    // hold the same name, so the first of duplicate keys still counts.
    auto next = entry.MemberBegin();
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
        if (f.text) {
            json_reading::AppendValueText(*value, item.*f.text);
        } else if (f.integer) {
            const Text digits = json_reading::ValueText(*value);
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
    const std::string name = Traits::name;
    if (!document.IsObject()) {
        error = "the " + name + " answer is " + json_reading::KindName(document) + ", not an object";
        return false;
    }
    const Value* data = json_reading::Member(document, "data");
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
    Out read;
    read.list.resize(list->Size());
    for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
        const Value& entry = (*list)[i];
        if (!entry.IsObject()) {
            error = "the " + name + " answer, entry " + std::to_string(i) + " is " +
                    json_reading::KindName(entry) + ", not an object";
            return false;
        }
        if (!ReadEntry(entry, read.list[i], Traits::fields(), Place{Traits::name, i, nullptr}, error))
            return false;
    }
    out = std::move(read);
    return true;
}

template <class Out>
bool ParseListAnswer(const std::string& answer, json_reading::Document& document, Text& error) {
    Text failure;
    if (json_reading::Parse(answer, document, failure)) return true;
    error = std::string("the ") + ListTraits<Out>::name + " answer is " + failure;
    return false;
}

template <class Out>
Out Fetch(Text& error, const Text& query, bool saveLog) {
    try {
        Text answer;
        Text failure;
        if (!GetFromService(ServiceBaseAddress() + ListTraits<Out>::path, query, answer, failure, saveLog)) {
            error = failure;
            return {};
        }
        json_reading::Document document;
        if (!ParseListAnswer<Out>(answer, document, failure)) {
            error = failure;
            return {};
        }
        Text().swap(answer);  // the document holds copies: a long list needs the memory
        Out out;
        if (!ReadList(document, out, failure)) {
            error = failure;
            return {};
        }
        return out;
    } catch (const std::exception& e) {
        error = std::string("the ") + ListTraits<Out>::name + " could not be read: " + e.what();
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

}  // namespace

template <class Out>
bool ReadReferenceList(const std::string& answer, Out& out, Text& error) {
    out.list.clear();
    json_reading::Document document;
    return ParseListAnswer<Out>(answer, document, error) && ReadList(document, out, error);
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

#define VEMIRA_INSTANTIATE(Out)                                                              \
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
    if (text.size() <= units) return;  // fewer bytes than units: nothing to cut
    size_t pos = 0, counted = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const size_t width = length == 4 ? 2 : 1;
        if (counted + width > units) break;
        counted += width;
        pos += length;
    }
    if (pos < text.size()) text.resize(pos);
}

TGetPrescriptionTypeOut GetPrescriptionType(Text& error, bool saveLog) {
    return Fetch<TGetPrescriptionTypeOut>(error, {}, saveLog);
}
TGetsrvTypeOut GetsrvType(Text& error, bool saveLog) { return Fetch<TGetsrvTypeOut>(error, {}, saveLog); }
TGetsrvCodeOut GetsrvCode(Text& error, const Text& srvType, bool saveLog) {
    Text query;
    AddQueryParam(query, "serviceType", srvType);
    return Fetch<TGetsrvCodeOut>(error, query, saveLog);
}
TGetparGrpCodeOut GetparGrpCode(Text& error, bool saveLog) { return Fetch<TGetparGrpCodeOut>(error, {}, saveLog); }
TGetdrugAmntIdOut GetdrugAmntId(Text& error, bool saveLog) { return Fetch<TGetdrugAmntIdOut>(error, {}, saveLog); }
TGetdrugInstIdOut GetdrugInstId(Text& error, bool saveLog) { return Fetch<TGetdrugInstIdOut>(error, {}, saveLog); }

}  // namespace vemira
