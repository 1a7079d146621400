// The six reference lists: what each one is (one table), how each is read from the
// service's answer, and how its rows read as the pickers' text columns.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/client/Vemira_Test.h"

namespace vemira {

enum class ListId { PrescriptionType, ServiceType, Services, ParaclinicGroups, DrugAmounts, DrugInstructions };

// Hands one entry's cells, in column order, to whoever prints them: views good for the
// call only.
using ReferenceRowVisitor = std::function<void(std::span<const std::string_view> cells)>;

// What one reference list is, everywhere it appears: the command line, the console's
// picker panel and its "..." button, the picker's loader.
struct ReferenceListSpec {
    ListId id;
    const char* commandName;  // `vemira list` name: "prescription-type"
    const char* description;  // in error texts: "prescription-type list"
    const char* path;         // the endpoint under the service's base address
    // The console field whose text goes with the request as "serviceType"; null for the
    // lists that take none.
    const char* serviceTypeField;
    const char* consoleField;   // the console field that a pick fills
    const char* keyColumn;      // the column copied into that field
    const char* captionColumn;  // the column copied into the caption under it
    const std::vector<std::string>& (*columns)();
    // Fetches the list and hands each entry's cells to `visit`, in the service's order.
    // False with `error` set when the fetch failed; nothing is visited then.
    bool (*fetchRows)(Text& error, const Text& serviceType, bool saveLog, const ReferenceRowVisitor& visit);
};

// The lists in the console's order (top to bottom of its right column).
std::span<const ReferenceListSpec> ReferenceLists();
const ReferenceListSpec& ReferenceListById(ListId id);
// The list of that command-line name; null when there is none.
const ReferenceListSpec* FindReferenceList(std::string_view commandName);
// The row of the list whose record is `Out`.
template <class Out>
const ReferenceListSpec& ReferenceListOf();

// Fetches the list whose record is `Out`; `serviceType` goes with the request for the
// lists that take one and is ignored by the others. On failure `error` is set and the
// list is empty.
template <class Out>
Out FetchReferenceList(Text& error, const Text& serviceType, bool saveLog);

// Reads a list answer ({"data":{"list":[...]}}) into `out`. False with `error` naming the
// list, the entry's index and the member when the answer has another shape; `out` then
// holds an empty list.
template <class Out>
bool ReadReferenceList(const std::string& answer, Out& out, Text& error);

// ReadReferenceList for the answer text as GetFromService hands it over (laid out), read
// faster and given back to the system on the way: `answer` is spoiled and emptied.
template <class Out>
bool ReadLaidOutReferenceList(Text& answer, Out& out, Text& error);

// The picker's columns of a list, in order: the entry's keys, a nested record spread out
// as "outer_inner".
template <class Out>
const std::vector<std::string>& ReferenceColumns();

// The texts of one entry in column order (integers as decimal text). `cells` is resized
// to the column count; its strings are reused from call to call.
template <class Out>
void ReferenceCells(const typename Out::ItemType& item, std::vector<std::string>& cells);

// A picker column holds at most this many UTF-16 code units of text.
inline constexpr size_t kPickerColumnUnits = 100;

// How many bytes of UTF-8 `text` its first `units` UTF-16 code units take (a character
// beyond U+FFFF counts two and is not split).
size_t Utf16UnitsPrefix(std::string_view text, size_t units);

// Cuts UTF-8 `text` after its first `units` UTF-16 code units.
void CutToUtf16Units(std::string& text, size_t units);

}  // namespace vemira
