// The six reference lists: how each is read from the service's answer and how its rows
// read as the pickers' text columns.
#pragma once

#include <string>
#include <vector>

#include "service/Vemira_Test.h"

namespace vemira {

// Reads a list answer ({"data":{"list":[...]}}) into `out`. False with `error` naming the
// list, the entry's index and the member when the answer has another shape; `out` then
// holds an empty list.
template <class Out>
bool ReadReferenceList(const std::string& answer, Out& out, Text& error);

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

// Cuts UTF-8 `text` after its first `units` UTF-16 code units (a character beyond U+FFFF
// counts two and is not split).
void CutToUtf16Units(std::string& text, size_t units);

}  // namespace vemira
