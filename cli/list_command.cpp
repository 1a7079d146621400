// vemira list NAME [--service-type=VALUE] [--save-log]: one reference list as the picker
// shows it: the column names, then one line per entry, cells separated by a tab.
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/whole_io.h"
#include "service/client/reference_lists.h"
#include "service/client/terminal_text.h"
#include "service/journal/journal.h"

namespace vemira::cli {
namespace {

constexpr const char* kListUsage = "usage: vemira list NAME [--service-type=VALUE] [--save-log]\n";

// Writes lines through one large buffer: a service list has a hundred thousand rows. After
// a failed write nothing more is written; Finish() says why.
class LineWriter {
public:
    // A value is printed as ForTerminal shows it: a tab or line break inside it would break
    // the line format, a control character would reach the terminal. The cells are copied
    // whole, then the rare line that holds such a byte (beyond its separating tabs) is mended.
    void Cells(std::span<const std::string_view> cells) {
        const size_t start = buffer_.size();
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i) buffer_ += '\t';
            buffer_ += cells[i];
        }
        const size_t separators = cells.empty() ? 0 : cells.size() - 1;
        if (TerminalSuspectBytes(std::string_view(buffer_).substr(start)) != separators) MendLine(start, cells);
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
    // Writes the line at `start` again, each cell as ForTerminal shows it.
    void MendLine(size_t start, std::span<const std::string_view> cells) {
        buffer_.resize(start);
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i) buffer_ += '\t';
            buffer_ += ForTerminal(cells[i]);
        }
    }

    std::string buffer_;
    std::string error_;
};

int PrintList(const ReferenceListSpec& list, const Text& serviceType, bool saveLog) {
    LineWriter writer;
    const std::vector<std::string_view> names(list.columns().begin(), list.columns().end());
    writer.Cells(names);
    Text error;
    std::vector<std::string_view> cut;
    const bool fetched = list.fetchRows(error, serviceType, saveLog, [&](std::span<const std::string_view> cells) {
        cut.assign(cells.begin(), cells.end());
        for (std::string_view& cell : cut) cell = cell.substr(0, Utf16UnitsPrefix(cell, kPickerColumnUnits));
        writer.Cells(cut);
    });
    if (!fetched) {
        writer.Discard();
        writer.Line(ForTerminal("error:" + error));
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
    return help + kEscapedTextHelp + "\n" + EnvironmentHelp();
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
