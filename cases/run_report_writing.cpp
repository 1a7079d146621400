/*
 * Gathers the body of a report in a temporary file and assembles the final file at the end, so
 * that a head with totals can stand before rows written earlier. WriteReport writes the head, lets
 * TempFile::CopyTo stream the body, then adds the tail. EscapeMarkup prepares text for use between
 * or inside the markup.
 */
#include "cases/run_report_writing.h"

#include "cases/run_reports.h"
#include "service/base/utf8.h"

namespace vemira::cases {
namespace reporting {

std::string Milliseconds(std::uint64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us) / 1000.0);
    return text;
}
std::string Seconds(std::uint64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(us) / 1e6);
    return text;
}

// Write returns nothing, so a failed write shows here, through the flush or the error flag. The
// flag must be read before std::rewind, which clears it.
bool TempFile::CopyTo(std::FILE* to) {
    if (!file || std::fflush(file) != 0 || std::ferror(file)) return false;
    std::rewind(file);
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        if (std::fwrite(buffer, 1, n, to) != n) return false;
    return !std::ferror(file);
}

bool WriteReport(const std::string& path, const std::string& head, TempFile& body, const std::string& tail,
                 std::string& error) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    bool written = std::fwrite(head.data(), 1, head.size(), out) == head.size() && body.CopyTo(out) &&
                   std::fwrite(tail.data(), 1, tail.size(), out) == tail.size();
    // fclose stands first so that the file is closed even after a failed write. It also flushes,
    // so a full disk may show only here.
    written = std::fclose(out) == 0 && written;
    if (!written) error = "cannot write " + path;
    return written;
}

}  // namespace reporting

std::string EscapeMarkup(std::string text) {
    utf8::ReplaceInvalidSequences(text);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '\r': out += "&#13;"; break;  // a parser would read a bare CR as LF
            case '\n':
            case '\t': out += c; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += "\xEF\xBF\xBD";  // no reference can stand for it in XML 1.0
                else
                    out += c;
        }
    }
    return out;
}

}  // namespace vemira::cases
