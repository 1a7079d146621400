/*
 * Turns the text of a submission's answer into the four verdict values. The parsed document is
 * walked through "data", "data" and "result", where each step must find an object, and the values
 * are gathered in a local record. That record reaches the caller only when all four keys were
 * there. The first step that fails writes the error and ends the reading, with the caller's result
 * untouched.
 */
#include "service/client/submit_answer.h"

#include "service/json/json_reading.h"

namespace vemira {
namespace {

// Takes the object member `key` of `object`; names the path in the error otherwise.
const json_reading::Value* ObjectMember(const json_reading::Value& object, const char* key,
                                        const char* path, Text& error) {
    const json_reading::Value* member = json_reading::Member(object, key);
    if (!member) {
        error = std::string("the service's answer has no \"") + key + "\" in " + path;
        return nullptr;
    }
    if (!member->IsObject()) {
        error = std::string("the service's answer has ") + json_reading::KindName(*member) +
                " for \"" + key + "\" in " + path + ", not an object";
        return nullptr;
    }
    return member;
}

}  // namespace

bool ReadSubmitAnswer(const std::string& answer, TOutPutWebServie& result, Text& error) {
    json_reading::Document document;
    Text failure;
    if (!json_reading::Parse(answer, document, failure)) {
        error = "the service's answer is " + failure;
        return false;
    }
    if (!document.IsObject()) {
        error = std::string("the service's answer is ") + json_reading::KindName(document) +
                ", not an object";
        return false;
    }
    const auto* outer = ObjectMember(document, "data", "the answer", error);
    // A null from one step skips the later ones, so the error left is that of the outermost level
    // that failed: for {"data":{}} it says there is no "data" in "data", and "result" is never
    // looked for.
    const auto* inner = outer ? ObjectMember(*outer, "data", "\"data\"", error) : nullptr;
    const auto* verdict = inner ? ObjectMember(*inner, "result", "\"data\" > \"data\"", error) : nullptr;
    if (!verdict) return false;

    struct Field {
        const char* key;
        Text TOutPutWebServie::*field;
    };
    static constexpr Field kFields[] = {
        {"error_Msg", &TOutPutWebServie::error_Msg},
        {"error_Code", &TOutPutWebServie::error_Code},
        {"complemantary_Msg", &TOutPutWebServie::complemantary_Msg},
        {"head_EPRSC_ID", &TOutPutWebServie::head_EPRSC_ID},
    };
    TOutPutWebServie read;
    for (const Field& f : kFields) {
        const json_reading::Value* value = json_reading::Member(*verdict, f.key);
        // Only a missing key is refused here; the value's kind is left to ValueText.
        if (!value) {
            error = std::string("the service's answer has no \"") + f.key +
                    "\" in \"data\" > \"data\" > \"result\"";
            return false;
        }
        read.*f.field = json_reading::ValueText(*value);
    }
    result = std::move(read);
    return true;
}

}  // namespace vemira
