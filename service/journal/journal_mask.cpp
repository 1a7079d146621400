#include "service/journal/journal_mask.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace vemira::journal {
namespace {

// The length in bytes of the digit that starts at `at` (0 when none starts there), and its
// value as an ASCII digit in `digit`: an ASCII digit, a Persian or Arabic-Indic one in
// UTF-8, or any of them written as a JSON escape.
size_t DigitAt(std::string_view text, size_t at, char& digit) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= '0' && c <= '9') {
        digit = static_cast<char>(c);
        return 1;
    }
    if ((c == 0xDB || c == 0xD9) && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        const unsigned char zero = c == 0xDB ? 0xB0 : 0xA0;  // U+06F0, U+0660
        if (next < zero || next > zero + 9) return 0;
        digit = static_cast<char>('0' + (next - zero));
        return 2;
    }
    if (c != '\\' || at + 6 > text.size() || text[at + 1] != 'u') return 0;
    unsigned code = 0;
    const char* hex = text.data() + at + 2;
    if (std::from_chars(hex, hex + 4, code, 16).ptr != hex + 4) return 0;
    for (const unsigned zero : {0x30u, 0x660u, 0x6F0u}) {
        if (code < zero || code > zero + 9) continue;
        digit = static_cast<char>('0' + (code - zero));
        return 6;
    }
    return 0;
}

bool IsPersonalRun(const std::string& digits, const std::set<std::string>& values) {
    // Learnt values have three digits or more: a run of two is never masked.
    return digits.size() == 10 || (digits.size() == 11 && digits.starts_with("09")) || values.count(digits) != 0;
}

// Appends the run of digits that starts at `at` to `out`, masked when it is personal;
// returns where the run ends.
size_t AppendRun(std::string_view text, size_t at, const std::set<std::string>& values, std::string& out) {
    std::string digits;
    size_t end = at, lastTwo = at, last = at;
    char digit = 0;
    for (size_t length = 0; end < text.size() && (length = DigitAt(text, end, digit)) > 0; end += length) {
        digits += digit;
        lastTwo = last;
        last = end;
    }
    if (!IsPersonalRun(digits, values)) {
        out.append(text.substr(at, end - at));
        return end;
    }
    out.append(digits.size() - 2, '*');
    out.append(text.substr(lastTwo, end - lastTwo));
    return end;
}

bool MayStartDigit(char c) {
    return (c >= '0' && c <= '9') || c == '\\' || c == '\xDB' || c == '\xD9';
}

// `text` with its personal runs masked, read as plain text.
std::string MaskRunsInText(std::string_view text, const std::set<std::string>& values) {
    std::string out;
    out.reserve(text.size());
    char digit = 0;
    for (size_t i = 0; i < text.size();) {
        size_t next = i;
        while (next < text.size() && !MayStartDigit(text[next])) ++next;
        out.append(text.substr(i, next - i));
        if (next == text.size()) break;
        if (DigitAt(text, next, digit) > 0) {
            i = AppendRun(text, next, values, out);
        } else {
            out += text[next];
            i = next + 1;
        }
    }
    return out;
}

size_t NumberEnd(std::string_view json, size_t at) {
    while (at < json.size() && std::string_view("0123456789+-.eE").find(json[at]) != std::string_view::npos) ++at;
    return at;
}

// `json` with its personal runs masked, read as JSON: an escape is read as one character,
// and a number with a personal run becomes a string, so that the text stays JSON.
std::string MaskRunsInJson(std::string_view json, const std::set<std::string>& values) {
    std::string out;
    out.reserve(json.size());
    bool inString = false;
    char digit = 0;
    for (size_t i = 0; i < json.size();) {
        const char c = json[i];
        if (!inString && (c == '-' || (c >= '0' && c <= '9'))) {
            const size_t end = NumberEnd(json, i);
            const std::string_view number = json.substr(i, end - i);
            const std::string masked = MaskRunsInText(number, values);
            out += masked == number ? std::string(number) : '"' + masked + '"';
            i = end;
        } else if (c == '"') {
            inString = !inString;
            out += c;
            ++i;
        } else if (DigitAt(json, i, digit) > 0) {
            i = AppendRun(json, i, values, out);
        } else if (c == '\\' && inString) {
            out.append(json.substr(i, 2));
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool StartsAsJson(std::string_view text) {
    const auto first = std::find_if_not(text.begin(), text.end(), IsBlank);
    return first != text.end() && (*first == '{' || *first == '[');
}

// Where the value of the member whose name ends at `at` (after its closing quote) lies:
// a string's content, or a number. False when neither follows.
bool MemberValueAfter(std::string_view json, size_t at, size_t& begin, size_t& end, bool& quoted) {
    while (at < json.size() && IsBlank(json[at])) ++at;
    if (at >= json.size() || json[at] != ':') return false;
    ++at;
    while (at < json.size() && IsBlank(json[at])) ++at;
    if (at >= json.size()) return false;
    quoted = json[at] == '"';
    if (!quoted) {
        begin = at;
        end = NumberEnd(json, at);
        return end > begin;
    }
    begin = at + 1;
    end = begin;
    while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    return end < json.size();
}

// Calls `use` with each personal member's value in `json`, at any depth.
template <typename Use>
void ForEachPersonalValue(std::string_view json, Use use) {
    for (const char* member : kPersonalMembers) {
        const std::string name = std::string("\"") + member + "\"";
        for (size_t at = json.find(name); at != std::string_view::npos; at = json.find(name, at + name.size())) {
            size_t begin = 0, end = 0;
            bool quoted = false;
            if (MemberValueAfter(json, at + name.size(), begin, end, quoted)) use(begin, end, quoted);
        }
    }
}

void ReplaceAll(std::string& text, const std::string& value, const std::string& masked) {
    for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + masked.size()))
        text.replace(at, value.size(), masked);
}

}  // namespace

std::string MaskDigits(std::string_view value) {
    size_t digits = 0;
    char digit = 0;
    for (size_t i = 0, length = 0; i < value.size(); i += std::max<size_t>(length, 1))
        digits += (length = DigitAt(value, i, digit)) > 0;
    std::string masked;
    masked.reserve(value.size());
    size_t toMask = digits > 2 ? digits - 2 : 0;
    for (size_t i = 0; i < value.size();) {
        const size_t length = DigitAt(value, i, digit);
        if (length > 0 && toMask > 0) {
            masked += '*';
            --toMask;
            i += length;
        } else {
            masked += value[i++];
        }
    }
    return masked;
}

void PersonalDataMask::Learn(std::string_view json) {
    ForEachPersonalValue(json, [&](size_t begin, size_t end, bool) {
        const std::string_view value = json.substr(begin, end - begin);
        std::string digits;
        bool digitsOnly = true;
        char digit = 0;
        for (size_t i = 0, length = 0; i < value.size(); i += std::max<size_t>(length, 1)) {
            length = DigitAt(value, i, digit);
            if (length > 0) digits += digit;
            else digitsOnly = false;
        }
        if (digits.size() < 3) return;  // nothing a mask would hide
        if (digitsOnly) digitValues_.insert(digits);
        else if (std::find(otherValues_.begin(), otherValues_.end(), value) == otherValues_.end())
            otherValues_.emplace_back(value);
    });
}

void PersonalDataMask::Learn(const Entry& entry) {
    Learn(entry.request);
    Learn(entry.answer);
}

std::string PersonalDataMask::Masked(std::string_view text) const {
    std::vector<std::pair<size_t, size_t>> fields;  // the personal members' string values
    ForEachPersonalValue(text, [&](size_t begin, size_t end, bool quoted) {
        if (quoted) fields.emplace_back(begin, end);  // a number is masked as a run below
    });
    std::sort(fields.begin(), fields.end());
    std::string masked;
    masked.reserve(text.size());
    size_t done = 0;
    for (const auto& [begin, end] : fields) {
        if (begin < done) continue;  // text that only looks like a member, inside another value
        masked.append(text.substr(done, begin - done));
        masked += MaskDigits(text.substr(begin, end - begin));
        done = end;
    }
    masked.append(text.substr(done));
    for (const std::string& value : otherValues_) ReplaceAll(masked, value, MaskDigits(value));
    return StartsAsJson(masked) ? MaskRunsInJson(masked, digitValues_) : MaskRunsInText(masked, digitValues_);
}

void PersonalDataMask::Apply(Entry& e) const {
    for (std::string* text : {&e.request, &e.answer, &e.baseAddress, &e.path, &e.query, &e.errorText})
        *text = Masked(*text);
    if (e.verdict)
        for (std::string* text : {&e.verdict->error_Msg, &e.verdict->error_Code, &e.verdict->complemantary_Msg,
                                  &e.verdict->head_EPRSC_ID})
            *text = Masked(*text);
}

std::string MaskPersonalData(std::string_view json) {
    PersonalDataMask mask;
    mask.Learn(json);
    return mask.Masked(json);
}

void MaskEntry(Entry& entry) {
    PersonalDataMask mask;
    mask.Learn(entry);
    mask.Apply(entry);
}

}  // namespace vemira::journal
