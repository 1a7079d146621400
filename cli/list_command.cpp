// vemira list NAME [--service-type=VALUE] [--save-log]: one reference list as the picker
// shows it: the column names, then one line per entry, cells separated by a tab.
#include <iostream>
#include <string>

#include "cli/commands.h"
#include "cli/whole_io.h"
#include "service/journal.h"
#include "service/reference_lists.h"

namespace vemira::cli {
namespace {

constexpr const char* kListUsage = "usage: vemira list NAME [--service-type=VALUE] [--save-log]\n";

// Writes lines through one large buffer: a service list has a hundred thousand rows. After
// a failed write nothing more is written; Finish() says why.
class LineWriter {
public:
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
    // Writes what is left; false with the reason on standard error when output was lost.
    bool Finish() {
        Flush();
        if (error_.empty()) return true;
        std::cerr << "error:" << error_ << "\n";
        return false;
    }

private:
    void Flush() {
        if (error_.empty()) WriteStandardOutput(buffer_, error_);
        buffer_.clear();
    }
    // A tab or line break inside a value would break the line format: it shows as a blank.
    // Copied whole, then mended in place in the rare cell that needs it.
    void AppendCell(const std::string& cell) {
        const size_t start = buffer_.size();
        buffer_ += cell;
        for (size_t i = start; i < buffer_.size(); ++i)
            if (buffer_[i] == '\t' || buffer_[i] == '\n' || buffer_[i] == '\r') buffer_[i] = ' ';
    }
    std::string buffer_;
    std::string error_;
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
        writer.Finish();
        return kFailure;
    }
    return writer.Finish() ? kSuccess : kFailure;
}

}  // namespace

std::string ListHelp() {
    std::string help = std::string(kListUsage) +
                       "\n"
                       "Prints one reference list as its picker in the console shows it: the column\n"
                       "names, then one line per entry, cells separated by a tab, each cut to 100\n"
                       "UTF-16 units.\n\nlists:\n";
    for (const ReferenceListSpec& list : ReferenceLists()) {
        std::string name = list.commandName;
        name.resize(18, ' ');
        help += "  " + name + "the " + list.description;
        if (list.serviceTypeField) help += " of one service type (needs --service-type)";
        help += "\n";
    }
    help += "\n"
            "  --service-type=VALUE  the service type whose services are listed (list services)\n"
            "  --save-log            leave the address asked for and the answer in GetInput.txt\n"
            "                        and GetOutput.txt beside the program\n\n";
    return help + EnvironmentHelp();
}

int List(const std::vector<std::string>& args) {
    // One exchange, then the program ends: its entry is set down for the journal to take in.
    journal::SetShortLived(true);
    if (args.empty()) return BadUsage("list needs a NAME", kListUsage);
    const std::string& name = args.front();
    const ReferenceListSpec* list = FindReferenceList(name);
    if (!list) return BadUsage("unknown list \"" + name + "\"", kListUsage);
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
            return BadUsage("unknown option \"" + arg + "\"", kListUsage);
        }
    }
    const bool takesServiceType = list->serviceTypeField != nullptr;
    if (hasServiceType != takesServiceType)
        return BadUsage(takesServiceType ? "list " + name + " needs --service-type=VALUE"
                                         : "--service-type goes with list services only",
                        kListUsage);
    return PrintList(*list, serviceType, saveLog);
}

}  // namespace vemira::cli
