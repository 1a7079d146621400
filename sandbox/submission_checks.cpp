/*
 * Runs a prescription document through two ordered tables of checks, one for its head and one for
 * its detail lines. CheckSubmission walks the head table first, then gives each line a kind and
 * runs the line rules meant for that kind, stopping at the first fault. A check returns nothing
 * when it passes, otherwise the text that ends up in the verdict's detail. Table order matters,
 * since later checks lean on what earlier ones proved.
 */
#include "sandbox/submission_checks.h"

#include <optional>
#include <string_view>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace vemira::sandbox {

namespace {

using rapidjson::Value;

// A fault: the member's path (relative to what was checked) and what it held.
using Fault = std::optional<std::string>;

// A null or non-object input gives null, so calls nest without tests in between: with no
// prescType, the inner call gives null and the outer one passes it on. A member holding JSON null
// is still found and gives a non-null pointer.
const Value* Member(const Value* object, const char* name) {
    if (object == nullptr || !object->IsObject()) return nullptr;
    const auto found = object->FindMember(name);
    return found == object->MemberEnd() ? nullptr : &found->value;
}

// "path: value" with the value in JSON form, or "path: missing".
std::string Describe(const std::string& path, const Value* value) {
    if (value == nullptr) return path + ": missing";
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value->Accept(writer);
    std::string text(buffer.GetString(), buffer.GetSize());
    // An 81-byte text becomes its first 77 bytes and three dots, 80 in all; one of exactly 80
    // stays whole.
    if (text.size() > 80) text = text.substr(0, 77) + "...";
    return path + ": " + text;
}

bool IsDigits(const Value* value, std::size_t length) {
    // A JSON number fails even with the right count of digits: 20240510 without quotes is not a
    // string.
    if (value == nullptr || !value->IsString() || value->GetStringLength() != length) return false;
    for (const char c : std::string_view(value->GetString(), length)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// An id as decimal text: the client sends numbers, but a text id matches the same entry.
std::optional<std::string> IdText(const Value* value) {
    if (value == nullptr) return std::nullopt;
    // 3 and "3" both give "3", while the text "03" stays different. A number with a fraction part,
    // even 3.0, is not an integer here and gives no id.
    if (value->IsInt64()) return std::to_string(value->GetInt64());
    if (value->IsString()) return std::string(value->GetString(), value->GetStringLength());
    return std::nullopt;
}

// The view points into the JSON value, so it must not outlive it. Missing and non-text members
// give an empty view, the same as an empty string; callers that must tell them apart test the
// value first.
std::string_view Text(const Value* value) {
    if (value == nullptr || !value->IsString()) return {};
    return {value->GetString(), value->GetStringLength()};
}

// ---------------------------------------------------------------------------------------
// Document head.

struct HeadRule {
    const char* code;
    const char* message;
    Fault (*check)(const Value& document, const Catalog& catalog);
};

Fault DateFault(const Value& document, const char* name) {
    const Value* date = Member(&document, name);
    if (IsDigits(date, 8)) return std::nullopt;
    return Describe(name, date);
}

// Tried from top to bottom. A document that is not an object already fails at 101, because Member
// finds nothing in it. Rule 105 needs 103 and 104 before it, and the line loop needs 106 to have
// passed.
const HeadRule kHeadRules[] = {
    {"101", "کد ملی بیمار نامعتبر است",
     [](const Value& document, const Catalog&) -> Fault {
         const Value* patient = Member(&document, "patient");
         if (IsDigits(patient, 10)) return std::nullopt;
         return Describe("patient", patient);
     }},
    {"102", "نوع نسخه نامعتبر است",
     [](const Value& document, const Catalog& catalog) -> Fault {
         const Value* id = Member(Member(&document, "prescType"), "prescTypeId");
         const std::optional<std::string> text = IdText(id);
         if (text && catalog.HasPrescriptionType(*text)) return std::nullopt;
         return Describe("prescType.prescTypeId", id);
     }},
    {"103", "تاریخ نسخه نامعتبر است",
     [](const Value& document, const Catalog&) { return DateFault(document, "prescDate"); }},
    {"104", "تاریخ اعتبار نسخه نامعتبر است",
     [](const Value& document, const Catalog&) { return DateFault(document, "expireDate"); }},
    {"105", "تاریخ اعتبار نسخه پیش از تاریخ نسخه است",
     [](const Value& document, const Catalog&) -> Fault {
         // Both are eight digits by now, so text order is date order.
         const Value* expire = Member(&document, "expireDate");
         // Equal dates pass: with a prescription date of 20240510, an expiry of 20240510 is
         // accepted and 20240509 is reported.
         if (Text(expire) >= Text(Member(&document, "prescDate"))) return std::nullopt;
         return Describe("expireDate", expire);
     }},
    {"106", "اقلام نسخه نامعتبر است",
     [](const Value& document, const Catalog&) -> Fault {
         const Value* lines = Member(&document, "noteDetailEprscs");
         // An empty list passes, and then no line rule runs, so the head alone decides.
         if (lines == nullptr || !lines->IsArray()) return Describe("noteDetailEprscs", lines);
         for (rapidjson::SizeType i = 0; i < lines->Size(); ++i) {
             if (!(*lines)[i].IsObject()) {
                 return Describe("noteDetailEprscs[" + std::to_string(i) + "]", &(*lines)[i]);
             }
         }
         return std::nullopt;
     }},
};

// ---------------------------------------------------------------------------------------
// Detail lines. The kind of a line shows in its members: drug lines carry their dosage,
// paraclinic lines a tariff group, dentist lines their two flags.

enum class LineKind { kDrug, kParaclinic, kDentist, kService };

LineKind KindOf(const Value& line) {
    // The order of these tests settles mixed lines: one with both repeat and srvId.parTarefGrp is
    // a drug line, so rule 206 does not run for it. Presence alone counts, even when the member
    // holds null.
    if (Member(&line, "timesAday") || Member(&line, "drugInstruction") || Member(&line, "repeat")) {
        return LineKind::kDrug;
    }
    if (Member(Member(&line, "srvId"), "parTarefGrp")) return LineKind::kParaclinic;
    if (Member(&line, "isDentalService") || Member(&line, "isPayabl")) return LineKind::kDentist;
    return LineKind::kService;
}

struct LineRule {
    const char* code;
    const char* message;
    std::vector<LineKind> kinds;  // the kinds of line the rule applies to
    Fault (*check)(const Value& line, const Catalog& catalog);
};

// Must stay above kLineRules, which copies it while being initialised; objects in one source file
// are set up in order of definition.
const std::vector<LineKind> kAllKinds = {LineKind::kDrug, LineKind::kParaclinic,
                                         LineKind::kDentist, LineKind::kService};

Fault FlagFault(const Value& line, const char* name) {
    const Value* flag = Member(&line, name);
    // JSON true and the text "1" are refused; only the integers 0 and 1 pass.
    if (flag != nullptr && flag->IsInt() && (flag->GetInt() == 0 || flag->GetInt() == 1)) {
        return std::nullopt;
    }
    return Describe(name, flag);
}

// Rule 201 comes before 202 so that the service type is known to the catalog before a code is
// looked up under it.
const LineRule kLineRules[] = {
    {"201", "نوع خدمت نامعتبر است", kAllKinds,
     [](const Value& line, const Catalog& catalog) -> Fault {
         const Value* type = Member(Member(Member(&line, "srvId"), "srvType"), "srvType");
         if (type != nullptr && type->IsString() && catalog.HasServiceType(Text(type))) {
             return std::nullopt;
         }
         return Describe("srvId.srvType.srvType", type);
     }},
    {"202", "کد خدمت در فهرست خدمات این نوع یافت نشد", kAllKinds,
     [](const Value& line, const Catalog& catalog) -> Fault {
         const Value* service = Member(&line, "srvId");
         const Value* code = Member(service, "srvCode");
         const std::string_view type = Text(Member(Member(service, "srvType"), "srvType"));
         if (code != nullptr && code->IsString() && catalog.HasService(type, Text(code))) {
             return std::nullopt;
         }
         return Describe("srvId.srvCode", code);
     }},
    {"203", "تعداد خدمت باید بیشتر از صفر باشد", kAllKinds,
     [](const Value& line, const Catalog&) -> Fault {
         const Value* quantity = Member(&line, "srvQty");
         // 2 passes, while 0, 1.5 and the text "2" are faults; unlike ids, a quantity is not
         // accepted as text.
         if (quantity != nullptr && quantity->IsInt64() && quantity->GetInt64() > 0) {
             return std::nullopt;
         }
         return Describe("srvQty", quantity);
     }},
    {"204", "تعداد مصرف دارو در روز نامعتبر است", {LineKind::kDrug},
     [](const Value& line, const Catalog& catalog) -> Fault {
         // Every drug line needs this: one recognised by its repeat member alone fails with
         // "timesAday.drugAmntId: missing".
         const Value* amount = Member(Member(&line, "timesAday"), "drugAmntId");
         const std::optional<std::string> id = IdText(amount);
         if (id && catalog.HasDrugAmount(*id)) return std::nullopt;
         return Describe("timesAday.drugAmntId", amount);
     }},
    {"205", "دستور مصرف دارو نامعتبر است", {LineKind::kDrug},
     [](const Value& line, const Catalog& catalog) -> Fault {
         // A drug line may leave its instruction out, but one it names must exist.
         const Value* instruction = Member(&line, "drugInstruction");
         if (instruction == nullptr) return std::nullopt;
         // An instruction present as null or as an empty object has no id, so it is a fault and
         // does not count as left out.
         const Value* id = Member(instruction, "drugInstId");
         const std::optional<std::string> text = IdText(id);
         if (text && catalog.HasDrugInstruction(*text)) return std::nullopt;
         return Describe("drugInstruction.drugInstId", id);
     }},
    {"206", "گروه تعرفه پاراکلینیک نامعتبر است", {LineKind::kParaclinic},
     [](const Value& line, const Catalog& catalog) -> Fault {
         const Value* group = Member(Member(Member(&line, "srvId"), "parTarefGrp"), "parGrpCode");
         if (group != nullptr && group->IsString() && catalog.HasParaclinicGroup(Text(group))) {
             return std::nullopt;
         }
         return Describe("srvId.parTarefGrp.parGrpCode", group);
     }},
    {"207", "نشانگر خدمت دندانپزشکی یا قابل پرداخت بودن باید صفر یا یک باشد",
     {LineKind::kDentist},
     [](const Value& line, const Catalog&) -> Fault {
         // Either flag makes a line a dentist line, but both must be valid: isDentalService 1 on
         // its own gives "isPayabl: missing".
         if (Fault fault = FlagFault(line, "isDentalService")) return fault;
         return FlagFault(line, "isPayabl");
     }},
};

bool Applies(const LineRule& rule, LineKind kind) {
    for (const LineKind k : rule.kinds) {
        if (k == kind) return true;
    }
    return false;
}

}  // namespace

Verdict CheckSubmission(const Value& document, const Catalog& catalog) {
    for (const HeadRule& rule : kHeadRules) {
        if (Fault fault = rule.check(document, catalog)) return {rule.code, rule.message, *fault};
    }
    // The lookup needs the member to exist and Size() needs an array. Rule 106 has proved both, so
    // this must stay below the head loop.
    const Value& lines = document["noteDetailEprscs"];
    for (rapidjson::SizeType i = 0; i < lines.Size(); ++i) {
        const Value& line = lines[i];
        const LineKind kind = KindOf(line);
        for (const LineRule& rule : kLineRules) {
            if (!Applies(rule, kind)) continue;
            if (Fault fault = rule.check(line, catalog)) {
                return {rule.code, rule.message,
                        "noteDetailEprscs[" + std::to_string(i) + "]." + *fault};
            }
        }
    }
    return {"0", "نسخه با موفقیت ثبت شد", ""};
}

}  // namespace vemira::sandbox
