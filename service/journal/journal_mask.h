// Masking personal data in journal entries: what `vemira journal export --mask` and the
// History window's "Mask personal data" hide.
//
// Hidden, wherever it stands in an entry (request, answer, the service's messages, the
// error text, the address and query):
// - the string value of each personal member (kPersonalMembers), at any depth;
// - each of those values again wherever the entry repeats it (a service that echoes the
//   patient's code in its message);
// - every run of ten digits (a national code's length) and every run of eleven digits
//   that begins 09 (a mobile number).
// A digit is an ASCII, Persian (U+06F0..U+06F9) or Arabic-Indic (U+0660..U+0669) one, also
// when a JSON text writes it as an escape (\u06F0). A run is a sequence of digits with no
// digit just before or after it: twelve digits in a row are no run of ten, while a number
// glued to letters ("NC0012345678") is one.
// Masked, every digit but the last two shows as one "*": "0079977009" -> "********09".
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "service/journal/journal_entry.h"

namespace vemira::journal {

// The members that hold personal data: the patient's national code and mobile number, the
// doctor's national code and mobile number.
inline constexpr const char* kPersonalMembers[] = {"patient", "mobile", "docNationalCode", "docMobileNo"};

// Every digit but the last two as "*": "0079977009" -> "********09".
std::string MaskDigits(std::string_view value);

// The values to hide, learnt from one or more entries, and the masking of any text.
class PersonalDataMask {
public:
    // Learns the values of the personal members in `json` (a request or an answer).
    void Learn(std::string_view json);
    void Learn(const Entry& entry);

    // `text` with everything above masked. A text that starts as JSON ("{" or "[") stays
    // JSON: a number that must be masked becomes a string ("********90").
    std::string Masked(std::string_view text) const;

    // Masks every text of `entry` in place.
    void Apply(Entry& entry) const;

private:
    std::set<std::string> digitValues_;   // values of digits only, as ASCII digits
    std::vector<std::string> otherValues_;  // values with other characters, as written
};

// `json` masked with the values of its own personal members.
std::string MaskPersonalData(std::string_view json);

// Masks every text of `entry` in place, with the values of its own personal members.
void MaskEntry(Entry& entry);

}  // namespace vemira::journal
