// The JSON frames the service wraps its answers in. The client reads only the members it
// needs ("data"→"list", "data"→"data"→"result"), so the frames also carry the members
// beside them that the real service sends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace vemira::sandbox {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// A list answer: {"data":{"list":[...],"count":N},"status":200,"message":"..."}, where
// `entries` is the JSON array of the N entries.
std::string ListAnswer(std::size_t count, std::string_view entries);

// The JSON array that `writeEntries` fills, for ListAnswer().
std::string JsonArray(const std::function<void(JsonWriter&)>& writeEntries);

// The verdict on one submitted prescription, in the fields the client reads.
struct SubmissionResult {
    std::string errorMsg;
    std::string errorCode;
    std::string complementaryMsg;
    std::string prescriptionId;
};

// {"data":{"data":{"result":{...},...},"status":200,...},"timestamp":"...",...}
std::string SubmissionAnswer(const SubmissionResult& result, std::string_view timestamp);

// The body of an HTTP error: {"status":N,"error":"...","message":"...","path":"...",...}.
std::string ErrorAnswer(int status, std::string_view message, std::string_view path,
                        std::string_view timestamp);

// The current time as the service writes it: "2024-05-01T08:30:00Z".
std::string Timestamp();

}  // namespace vemira::sandbox
