// Two JSON texts compared member by member (by name) and element by element (by position).
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "service/client/journal_tools.h"

namespace vemira::journal {
namespace {

using Value = rapidjson::Value;

std::string Compact(const Value* value) {
    // A null pointer means the value is absent on that side, which keeps it apart from a JSON
    // null, printed as null.
    if (!value) return "(none)";
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value->Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void Walk(const std::string& path, const Value* a, const Value* b, std::vector<Difference>& out, int depth) {
    // The depth limit bounds the recursion. From level 64 on, two containers are compared whole
    // below and give at most one difference.
    if (a && b && a->IsObject() && b->IsObject() && depth < 64) {
        for (auto it = a->MemberBegin(); it != a->MemberEnd(); ++it) {
            const auto other = b->FindMember(it->name);
            Walk(path + "." + it->name.GetString(), &it->value, other == b->MemberEnd() ? nullptr : &other->value,
                 out, depth + 1);
        }
        // The first loop covered the members of `a`, shared ones included, so this one adds only
        // those found in `b` alone.
        for (auto it = b->MemberBegin(); it != b->MemberEnd(); ++it)
            if (a->FindMember(it->name) == a->MemberEnd())
                Walk(path + "." + it->name.GetString(), nullptr, &it->value, out, depth + 1);
        return;
    }
    if (a && b && a->IsArray() && b->IsArray() && depth < 64) {
        // The longer length is used so that surplus elements are reported: [1,2] against [1,3,4]
        // gives [1] as 2 and 3, then [2] as (none) and 4.
        const rapidjson::SizeType count = std::max(a->Size(), b->Size());
        for (rapidjson::SizeType i = 0; i < count; ++i)
            Walk(path + "[" + std::to_string(i) + "]", i < a->Size() ? &(*a)[i] : nullptr,
                 i < b->Size() ? &(*b)[i] : nullptr, out, depth + 1);
        return;
    }
    // Reached by scalars, by values of different types and by a value with no counterpart. The
    // last two are always reported.
    if (a && b && *a == *b) return;
    out.push_back({path.empty() ? "." : path, Compact(a), Compact(b)});
}

}  // namespace

bool CompareJson(const std::string& a, const std::string& b, std::vector<Difference>& differences,
                 std::string& error) {
    rapidjson::Document left, right;
    left.Parse(a.data(), a.size());
    right.Parse(b.data(), b.size());
    if (left.HasParseError() || right.HasParseError()) {
        error = "only JSON texts are compared";
        return false;
    }
    // Cleared only after both texts have parsed, so a failed call leaves the caller's list as it
    // was.
    differences.clear();
    Walk("", &left, &right, differences, 0);
    return true;
}

}  // namespace vemira::journal
