// A submission's request read back into the console's fields: the head's ten values and
// the first detail line's, by the service's member names.
#include <rapidjson/document.h>

#include "service/client/journal_tools.h"

namespace vemira::journal {
namespace {

using Value = rapidjson::Value;

const Value* Member(const Value* object, const char* name) {
    if (!object || !object->IsObject()) return nullptr;
    const auto it = object->FindMember(name);
    return it == object->MemberEnd() ? nullptr : &it->value;
}

// A string as it is, a number as its decimal text.
void Take(const Value* value, console_form::FieldTexts& fields, const char* field) {
    if (!value) return;
    if (value->IsString()) fields[field] = std::string(value->GetString(), value->GetStringLength());
    else if (value->IsInt64()) fields[field] = std::to_string(value->GetInt64());
}

}  // namespace

bool FieldsOfRequest(const std::string& request, console_form::FieldTexts& fields, std::string& error) {
    rapidjson::Document document;
    document.Parse(request.data(), request.size());
    if (document.HasParseError() || !document.IsObject()) {
        error = "the entry's request is not a prescription document";
        return false;
    }
    // A text member is left out of a document when it is empty; a field the kind does not
    // send keeps its start value.
    fields = console_form::StartValues();
    for (const char* head : {"patient", "mobile", "prescDate", "expireDate", "docId", "docMobileNo",
                             "docNationalCode", "comments", "creatorType"}) {
        fields[head].clear();
        Take(Member(&document, head), fields, head);
    }
    Take(Member(Member(&document, "prescType"), "prescTypeId"), fields, "prescTypeId");
    const Value* lines = Member(&document, "noteDetailEprscs");
    if (lines && lines->IsArray() && !lines->Empty()) {
        const Value* line = &(*lines)[0];
        for (const char* text : {"srvType", "srvCode", "parGrpCode", "repeat"}) fields[text].clear();
        const Value* srvId = Member(line, "srvId");
        Take(Member(Member(srvId, "srvType"), "srvType"), fields, "srvType");
        Take(Member(srvId, "srvCode"), fields, "srvCode");
        Take(Member(Member(srvId, "parTarefGrp"), "parGrpCode"), fields, "parGrpCode");
        Take(Member(line, "srvQty"), fields, "srvQty");
        Take(Member(Member(line, "timesAday"), "drugAmntId"), fields, "drugAmntId");
        Take(Member(line, "repeat"), fields, "repeat");
        Take(Member(Member(line, "drugInstruction"), "drugInstId"), fields, "drugInstId");
        Take(Member(line, "isDentalService"), fields, "isDentalService");
        Take(Member(line, "isPayabl"), fields, "isPayabl");
    }
    return true;
}

std::string SubmitCommand(const std::string& kind, const console_form::FieldTexts& fields) {
    // One shell word in single quotes; a quote inside ends the word, is escaped, and starts it again.
    const auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (const char c : text) {
            if (c == '\'') out += "'\\''";
            else out += c;
        }
        return out + "'";
    };
    std::string command = "vemira submit " + kind;
    for (const console_form::FieldSpec& field : console_form::Fields()) {
        const auto it = fields.find(field.name);
        if (it == fields.end() || it->second == field.startValue) continue;
        std::string option = "--";
        option += field.name;
        option += '=';
        option += it->second;
        command += ' ';
        command += quoted(option);
    }
    return command;
}

}  // namespace vemira::journal
