// vemira list NAME [--service-type=VALUE] [--save-log]: one reference list as the picker
// shows it: the column names, then one line per entry, cells separated by a tab.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "service/reference_lists.h"

namespace vemira::cli {
namespace {

// Writes lines through one large buffer: a service list has a hundred thousand rows.
class LineWriter {
public:
    ~LineWriter() { Flush(); }
    void Cells(const std::vector<std::string>& cells) {
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i) buffer_ += '\t';
            AppendCell(cells[i]);
        }
        buffer_ += '\n';
        if (buffer_.size() > (1 << 20)) Flush();
    }
    void Line(const std::string& line) {
        buffer_ += line;
        buffer_ += '\n';
    }
    // Drops what is not written yet (the column names, when the fetch fails).
    void Discard() { buffer_.clear(); }
    bool Flush() {
        const bool ok = std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) == buffer_.size();
        buffer_.clear();
        return std::fflush(stdout) == 0 && ok;
    }

private:
    // A tab or line break inside a value would break the line format: it shows as a blank.
    void AppendCell(const std::string& cell) {
        for (const char c : cell) buffer_ += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    }
    std::string buffer_;
};

int PrintList(const ReferenceListSpec& list, const Text& serviceType, bool saveLog) {
    LineWriter writer;
    writer.Cells(list.columns());
    Text error;
    const bool fetched = list.fetchRows(error, serviceType, saveLog, [&writer](std::vector<std::string>& cells) {
        for (auto& cell : cells) CutToUtf16Units(cell, kPickerColumnUnits);
        writer.Cells(cells);
    });
    if (!fetched) {
        writer.Discard();
        writer.Line("error:" + error);
        writer.Flush();
        return kFailure;
    }
    return writer.Flush() ? kSuccess : kFailure;
}

}  // namespace

int List(const std::vector<std::string>& args) {
    if (args.empty()) return BadUsage("list needs a NAME");
    const std::string& name = args.front();
    bool saveLog = false;
    bool hasServiceType = false;
    std::string serviceType;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--save-log") {
            saveLog = true;
        } else if (arg.rfind("--service-type=", 0) == 0) {
            serviceType = arg.substr(15);
            hasServiceType = true;
        } else {
            return BadUsage("unknown option \"" + arg + "\"");
        }
    }
    const ReferenceListSpec* list = FindReferenceList(name);
    if (!list) return BadUsage("unknown list \"" + name + "\"");
    const bool takesServiceType = list->serviceTypeField != nullptr;
    if (hasServiceType != takesServiceType)
        return BadUsage(takesServiceType ? "list " + name + " needs --service-type=VALUE"
                                         : "--service-type goes with list services only");
    return PrintList(*list, serviceType, saveLog);
}

}  // namespace vemira::cli
