#include "service/base/text_folding.h"

namespace vemira::text_folding {

std::string_view PersianFold(unsigned char lead, unsigned char trail) {
    static constexpr std::string_view kDigits = "0123456789";
    if (lead == 0xD9 && trail == 0x8A) return "\xDB\x8C";  // U+064A as U+06CC
    if (lead == 0xD9 && trail == 0x83) return "\xDA\xA9";  // U+0643 as U+06A9
    if (lead == 0xD9 && trail >= 0xA0 && trail <= 0xA9) return kDigits.substr(trail - 0xA0, 1);  // U+0660..
    if (lead == 0xDB && trail >= 0xB0 && trail <= 0xB9) return kDigits.substr(trail - 0xB0, 1);  // U+06F0..
    return {};
}

// Runs of bytes that no rule touches are copied whole: most of a body is ASCII.
void AppendPersianFolded(std::string_view text, std::string& out) {
    std::size_t run = 0;  // where the bytes not yet copied start
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0xD8 && byte <= 0xDB && i + 1 < text.size()) {
            const std::string_view folded = PersianFold(byte, static_cast<unsigned char>(text[i + 1]));
            if (!folded.empty()) {
                out.append(text.substr(run, i - run)).append(folded);
                run = i + 2;
            }
            i += 2;
        } else if (byte == 0xE2 && IsZeroWidthNonJoiner(text, i)) {
            out.append(text.substr(run, i - run));
            i += 3;
            run = i;
        } else {
            i += 1;
        }
    }
    out.append(text.substr(run));
}

}  // namespace vemira::text_folding
