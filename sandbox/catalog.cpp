/*
 * Turns the JSON files of reference lists into finished answer texts and sets of keys, so that
 * serving a list or checking a code needs no parsing. Load resets the catalog, reads the five
 * simple lists and then the services, whose answers embed entries of the service-type list handed
 * over by the first pass. The first failure ends the load with a message in `error`.
 * UseLargeServiceType then puts generated services in place of, or beside, those from the files.
 * The remaining methods only look things up.
 */
#include "sandbox/catalog.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "sandbox/answer_frames.h"

namespace vemira::sandbox {

namespace {

using rapidjson::Value;

constexpr const char* kStatusDate = "14000101";

// On success `list` is an array of objects, possibly empty, so callers can look up members without
// checking types again. On failure `error` names the file and the content of `list` is not to be
// used.
bool ReadList(const std::string& dataDir, const char* file, rapidjson::Document& list,
              std::string& error) {
    const std::string path = dataDir + "/" + file;
    // Binary mode leaves the bytes as they are, so the offset in a parse error counts bytes of the
    // file itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Validation makes broken UTF-8 a load error instead of passing it on into the answers. The
    // parse is not in place: the document copies its strings, so `text` may end with this
    // function.
    list.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    if (list.HasParseError()) {
        error = path + ": not JSON (" + rapidjson::GetParseError_En(list.GetParseError()) +
                " at byte " + std::to_string(list.GetErrorOffset()) + ")";
        return false;
    }
    if (!list.IsArray()) {
        error = path + ": not a JSON array";
        return false;
    }
    for (const Value& entry : list.GetArray()) {
        if (!entry.IsObject()) {
            error = path + ": an entry is not a JSON object";
            return false;
        }
    }
    return true;
}

// The key member of an entry as text: a string as it is, an integer in decimal. The data
// keeps each key in the type the service sends it in (drugInstId a number, drugAmntId text).
std::optional<std::string> KeyText(const Value& entry, const char* name, bool isNumber) {
    // FindMember lets a missing member be told apart, where operator[] would assert.
    const auto member = entry.FindMember(name);
    if (member == entry.MemberEnd()) return std::nullopt;
    if (isNumber) {
        // 3 becomes "3", while 3.0 and the string "3" are refused.
        if (!member->value.IsInt64()) return std::nullopt;
        return std::to_string(member->value.GetInt64());
    }
    if (!member->value.IsString()) return std::nullopt;
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

void AppendNumber(std::string& text, std::int64_t number) {
    // The longest value, -9223372036854775808, takes 20 characters. to_chars writes no NUL, so the
    // end pointer marks the length.
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text.append(digits, end);
}

// The number part of a generated service code: seven digits at least.
void AppendPadded(std::string& text, int index) {
    char digits[16];
    char* end = std::to_chars(digits, digits + sizeof digits, index).ptr;
    const auto length = static_cast<std::size_t>(end - digits);
    // 42 becomes "0000042", and 12345678 is kept whole. The test also keeps the unsigned
    // subtraction from wrapping when there are more than seven digits.
    if (length < 7) text.append(7 - length, '0');
    text.append(digits, end);
}

// `text` as a JSON string, quotes included.
std::string JsonText(const std::string& text) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Entries are written anew from the parsed values: the file's spacing is lost, the order of
// entries and members is kept.
std::string WholeListAnswer(const Value& list) {
    return ListAnswer(list.Size(), JsonArray([&list](JsonWriter& writer) {
        for (const Value& entry : list.GetArray()) entry.Accept(writer);
    }));
}

// The answer for the services of one type, each entry's "srvType" member replaced by the
// type's whole entry.
std::string ServicesOfTypeAnswer(const Value& typeEntry, const std::vector<const Value*>& entries) {
    return ListAnswer(entries.size(), JsonArray([&](JsonWriter& writer) {
        for (const Value* entry : entries) {
            writer.StartObject();
            for (const auto& member : entry->GetObject()) {
                writer.Key(member.name.GetString(), member.name.GetStringLength());
                // Only the entry's own member is replaced: "srvType":"9" becomes
                // "srvType":{"srvType":"9",...}. The type entry is written as it stands, so its
                // inner "srvType" remains text.
                if (member.name == "srvType")
                    typeEntry.Accept(writer);
                else
                    member.value.Accept(writer);
            }
            writer.EndObject();
        }
    }));
}

}  // namespace

// Type "9" and index 42 give "90000042". The padding must stay the same as in MakeServicesAnswer,
// or the codes listed in the answer would fail HasService.
std::string LargeServiceCode(const std::string& serviceType, int index) {
    std::string code = serviceType;
    AppendPadded(code, index);
    return code;
}

std::string MakeServicesAnswer(const std::string& serviceType, int count) {
    if (count < 0) count = 0;
    // Entries are put together from fixed pieces without temporaries: a JSON writer, which
    // handles a byte at a time, makes building a large list many times slower in the
    // sanitizer builds. Only the type can need escaping; it is escaped once, and a code is
    // the type followed by digits.
    const std::string type = JsonText(serviceType);
    // Drops the two quotes JsonText always adds but keeps the escapes, so the type can be pasted
    // inside longer JSON strings.
    const std::string typeInside = type.substr(1, type.size() - 2);
    const std::string typeObject = "{\"srvType\":" + type +
                                   ",\"srvTypeDes\":\"خدمات آزمایشی\",\"status\":\"1\","
                                   "\"statusstDate\":\"" + kStatusDate + "\",\"custType\":\"3\"}";
    std::string entries = "[";
    // 530 bytes an entry is only an estimate; a low one costs a regrowth, not correctness. The
    // cast comes before the product, which would overflow an int from about four million entries.
    entries.reserve(static_cast<std::size_t>(count) * 530 + 2);
    std::string code;
    for (int i = 1; i <= count; ++i) {
        code.assign(typeInside);
        AppendPadded(code, i);
        if (i > 1) entries += ',';
        entries += "{\"srvId\":";
        // The first id is 5000001. The sum is made in 64 bits, so it can't overflow however large
        // the index.
        AppendNumber(entries, 5000000 + static_cast<std::int64_t>(i));
        entries += ",\"srvType\":";
        entries += typeObject;
        entries += ",\"srvCode\":\"";
        entries += code;
        entries += "\",\"srvName\":\"خدمت آزمایشی شماره ";
        AppendNumber(entries, i);
        // Entries 10, 20, 30 and so on get "0", the others "1". The piece closes the name's string
        // and leaves its own open for the next piece to close.
        entries += i % 10 == 0 ? "\",\"srvBimSw\":\"0" : "\",\"srvBimSw\":\"1";
        entries += "\",\"srvSex\":\"0\",\"srvPrice\":";
        // Prices go up by 500 from 100500 at index 1 to 598000 at 996, drop to 100000 at 997, then
        // repeat.
        AppendNumber(entries, 100000 + static_cast<std::int64_t>(i % 997) * 500);
        entries += ",\"srvPriceDate\":\"14020101\",\"doseCode\":\"\",\"parTarefGrp\":\"\","
                   "\"status\":\"1\",\"statusstDate\":\"";
        entries += kStatusDate;
        entries += "\",\"bGType\":\"0\",\"gSrvCode\":\"";
        entries += code;
        entries += "\",\"agreementFlag\":\"0\",\"isDeleted\":\"0\",\"visible\":\"1\","
                   "\"dentalServiceType\":\"\",\"wsSrvCode\":\"";
        entries += code;
        entries += "\",\"srvCodeComplete\":\"";
        // The type comes twice here, since `code` already begins with it: type "9" and index 42
        // give "990000042".
        entries += typeInside;
        entries += code;
        entries += "\"}";
    }
    entries += ']';
    return ListAnswer(static_cast<std::size_t>(count), entries);
}

bool Catalog::Load(const std::string& dataDir, std::string& error) {
    *this = Catalog();
    // Set after the reset, which would wipe it, and before any file is read, so unknown types have
    // a well-formed answer even if the load fails.
    emptyListAnswer_ = ListAnswer(0, "[]");
    rapidjson::Document serviceTypes;
    // The order matters: the services need `serviceTypes` filled. A failure in the first step
    // skips the second and keeps its message; the catalog may then be partly filled.
    return LoadSimpleLists(dataDir, serviceTypes, error) && LoadServices(dataDir, serviceTypes, error);
}

// The lists served whole, each with the member the submission checks look up. The
// service-type list is handed back: the services' answers carry their type's entry.
bool Catalog::LoadSimpleLists(const std::string& dataDir, rapidjson::Document& serviceTypes, std::string& error) {
    struct SimpleList {
        const char* file;
        const char* keyMember;
        bool keyIsNumber;
        Keys* keys;
        std::string* answer;
    };
    const SimpleList simpleLists[] = {
        {"prescription_types.json", "prescTypeId", true, &prescriptionTypeIds_, &prescriptionTypesAnswer_},
        {"service_types.json", "srvType", false, &serviceTypes_, &serviceTypesAnswer_},
        {"paraclinic_groups.json", "parGrpCode", false, &paraclinicGroups_, &paraclinicGroupsAnswer_},
        {"drug_amounts.json", "drugAmntId", false, &drugAmountIds_, &drugAmountsAnswer_},
        {"drug_instructions.json", "drugInstId", true, &drugInstructionIds_, &drugInstructionsAnswer_},
    };
    for (const SimpleList& simple : simpleLists) {
        rapidjson::Document list;
        if (!ReadList(dataDir, simple.file, list, error)) return false;
        for (const Value& entry : list.GetArray()) {
            const std::optional<std::string> key = KeyText(entry, simple.keyMember, simple.keyIsNumber);
            if (!key) {
                error = dataDir + "/" + simple.file + ": an entry lacks a valid \"" + simple.keyMember + "\"";
                return false;
            }
            simple.keys->insert(*key);
        }
        *simple.answer = WholeListAnswer(list);
        // Done after the answer is written, because the swap leaves `list` with the caller's empty
        // document. It hands over the entries together with the memory that holds them, without
        // copying.
        if (simple.keys == &serviceTypes_) serviceTypes.Swap(list);
    }
    return true;
}

// Services are kept with their type's code; the answer carries the whole type entry.
bool Catalog::LoadServices(const std::string& dataDir, const rapidjson::Document& serviceTypes, std::string& error) {
    std::map<std::string, const Value*, std::less<>> typeEntries;
    // The key can be dereferenced unchecked because LoadSimpleLists has refused entries without a
    // text "srvType". The pointers refer into `serviceTypes`, which must stay unchanged until the
    // answers are built; for a repeated type the last entry counts.
    for (const Value& entry : serviceTypes.GetArray()) typeEntries[*KeyText(entry, "srvType", false)] = &entry;

    rapidjson::Document services;
    if (!ReadList(dataDir, "services.json", services, error)) return false;
    std::map<std::string, std::vector<const Value*>, std::less<>> byType;
    for (const Value& entry : services.GetArray()) {
        const std::optional<std::string> type = KeyText(entry, "srvType", false);
        const std::optional<std::string> code = KeyText(entry, "srvCode", false);
        // The srvId must be an integer, but its text isn't kept; it reaches the client through the
        // copied entry.
        if (!type || !code || !KeyText(entry, "srvId", true)) {
            error = dataDir + "/services.json: an entry lacks a valid srvId, srvType or srvCode";
            return false;
        }
        // Checked here so that the at() below can't throw.
        if (!typeEntries.contains(*type)) {
            error = dataDir + "/services.json: service " + *code + " has the unknown type " + *type;
            return false;
        }
        byType[*type].push_back(&entry);
        // Codes are kept per type, so two types may share one. A code repeated within a type is
        // stored once here, though both entries appear in the answer.
        serviceCodes_[*type].insert(*code);
    }
    // A type without services gets no text here, and ServicesAnswer gives the empty list for it.
    for (const auto& [type, entries] : byType)
        servicesAnswers_[type] = ServicesOfTypeAnswer(*typeEntries.at(type), entries);
    return true;
}

// To be called after Load, which would discard its work. The type then passes HasServiceType,
// while the finished service-type list stays as it was.
void Catalog::UseLargeServiceType(const std::string& serviceType, int count) {
    servicesAnswers_[serviceType] = MakeServicesAnswer(serviceType, count);
    serviceTypes_.insert(serviceType);
    std::unordered_set<std::string>& codes = serviceCodes_[serviceType];
    // Codes loaded from the files for this type go, as its answer has just been replaced too.
    codes.clear();
    // A negative count would become a huge size in the cast; it is treated as zero, as in
    // MakeServicesAnswer.
    codes.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 1; i <= count; ++i) codes.insert(LargeServiceCode(serviceType, i));
}

// The reference points into the catalog, so it is good only until the catalog is next loaded,
// changed or destroyed.
const std::string& Catalog::ServicesAnswer(std::string_view serviceType) const {
    const auto found = servicesAnswers_.find(serviceType);
    return found == servicesAnswers_.end() ? emptyListAnswer_ : found->second;
}

bool Catalog::HasPrescriptionType(std::string_view id) const {
    return prescriptionTypeIds_.contains(id);
}

bool Catalog::HasServiceType(std::string_view serviceType) const {
    return serviceTypes_.contains(serviceType);
}

bool Catalog::HasService(std::string_view serviceType, std::string_view serviceCode) const {
    const auto codes = serviceCodes_.find(serviceType);
    // An unknown type and an unknown code both give false. The set holds std::string keys and is
    // searched with one, hence the copy.
    return codes != serviceCodes_.end() && codes->second.contains(std::string(serviceCode));
}

bool Catalog::HasParaclinicGroup(std::string_view code) const {
    return paraclinicGroups_.contains(code);
}

bool Catalog::HasDrugAmount(std::string_view id) const { return drugAmountIds_.contains(id); }

// The file holds these ids as numbers and the set as decimal text, as for prescription types: "7"
// matches 7, "07" does not.
bool Catalog::HasDrugInstruction(std::string_view id) const {
    return drugInstructionIds_.contains(id);
}

}  // namespace vemira::sandbox
