/*
 * Builds the JSON bodies of the sandbox's answers as text in memory. The submission and error
 * frames go through a rapidjson writer member by member, in the order of the calls, while the list
 * frame is joined as plain text around an array that is already JSON. JsonArray can make that
 * array from a caller's callback. No state is kept between calls.
 */
#include "sandbox/answer_frames.h"

#include <ctime>

namespace vemira::sandbox {

namespace {

// The size goes with the pointer because a string_view need not end in a NUL.
void Key(JsonWriter& writer, std::string_view name) {
    writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
}

void Text(JsonWriter& writer, std::string_view name, std::string_view value) {
    Key(writer, name);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// Copies the text out, since the buffer ends with the calling function.
std::string Finish(const rapidjson::StringBuffer& buffer) {
    return std::string(buffer.GetString(), buffer.GetSize());
}

const char* ReasonPhrase(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        default: return "Error";
    }
}

}  // namespace

// `entries` is pasted in unescaped, so it must be a complete JSON array; `count` is taken on trust
// from the caller.
std::string ListAnswer(std::size_t count, std::string_view entries) {
    std::string answer = "{\"data\":{\"list\":";
    // The frame adds about 100 bytes, so one allocation holds it all and a large list isn't copied
    // again as the text grows.
    answer.reserve(entries.size() + 128);
    answer += entries;
    answer += ",\"count\":" + std::to_string(count) +
              "},\"status\":200,\"message\":\"عملیات با موفقیت انجام شد\"}";
    return answer;
}

std::string JsonArray(const std::function<void(JsonWriter&)>& writeEntries) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartArray();
    // The callback writes the elements only and must close each object it opens, since EndArray
    // expects the array to be innermost again.
    writeEntries(writer);
    writer.EndArray();
    return Finish(buffer);
}

std::string SubmissionAnswer(const SubmissionResult& result, std::string_view timestamp) {
    // Only the exact text "0" is an acceptance: an empty code or "00" gives accepted false and the
    // message REJECTED.
    const bool accepted = result.errorCode == "0";
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    Key(writer, "data");
    writer.StartObject();
    Key(writer, "data");
    writer.StartObject();
    Key(writer, "result");
    writer.StartObject();
    Text(writer, "error_Msg", result.errorMsg);
    Text(writer, "error_Code", result.errorCode);
    Text(writer, "complemantary_Msg", result.complementaryMsg);
    Text(writer, "head_EPRSC_ID", result.prescriptionId);
    writer.EndObject();
    Key(writer, "resultCount");
    writer.Int(1);
    Key(writer, "accepted");
    writer.Bool(accepted);
    writer.EndObject();
    Key(writer, "status");
    // Stays 200 for a rejection too; the verdict is told by the result's members, "accepted" and
    // "message".
    writer.Int(200);
    Text(writer, "message", accepted ? "OK" : "REJECTED");
    writer.EndObject();
    Text(writer, "timestamp", timestamp);
    Text(writer, "path", "/api/SendEpresc");
    writer.EndObject();
    return Finish(buffer);
}

std::string ErrorAnswer(int status, std::string_view message, std::string_view path,
                        std::string_view timestamp) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    Key(writer, "status");
    writer.Int(status);
    Text(writer, "error", ReasonPhrase(status));
    Text(writer, "message", message);
    Text(writer, "path", path);
    Text(writer, "timestamp", timestamp);
    writer.EndObject();
    return Finish(buffer);
}

std::string Timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // Fills this call's own tm, where gmtime would share a static one between threads.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace vemira::sandbox
