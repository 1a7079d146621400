// vemira list NAME [--service-type=VALUE] [--save-log]: one reference list as the picker
// shows it: the column names, then one line per entry, cells separated by a tab.
#include <cstdio>
#include <functional>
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
    bool Flush() {
        const bool ok = std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) == buffer_.size();
        buffer_.clear();
        return std::fflush(stdout) == 0 && ok;
    }

private:
    // A tab or line break inside a value would break the line format: it shows as a blank.
    // Copied whole, then mended in place in the rare cell that needs it.
    void AppendCell(const std::string& cell) {
        const size_t start = buffer_.size();
        buffer_ += cell;
        for (size_t i = start; i < buffer_.size(); ++i)
            if (buffer_[i] == '\t' || buffer_[i] == '\n' || buffer_[i] == '\r') buffer_[i] = ' ';
    }
    std::string buffer_;
};

template <class Out>
int PrintList(const std::function<Out(Text&)>& fetch) {
    Text error;
    const Out out = fetch(error);
    LineWriter writer;
    if (!error.empty()) {
        writer.Line("error:" + error);
        writer.Flush();
        return kFailure;
    }
    writer.Cells(ReferenceColumns<Out>());
    std::vector<std::string> cells;
    for (const auto& item : out.list) {
        ReferenceCells<Out>(item, cells);
        for (auto& cell : cells) CutToUtf16Units(cell, kPickerColumnUnits);
        writer.Cells(cells);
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
    if (hasServiceType != (name == "services"))
        return BadUsage(name == "services" ? "list services needs --service-type=VALUE"
                                           : "--service-type goes with list services only");

    if (name == "prescription-type")
        return PrintList<TGetPrescriptionTypeOut>([&](Text& e) { return GetPrescriptionType(e, saveLog); });
    if (name == "service-type")
        return PrintList<TGetsrvTypeOut>([&](Text& e) { return GetsrvType(e, saveLog); });
    if (name == "services")
        return PrintList<TGetsrvCodeOut>([&](Text& e) { return GetsrvCode(e, serviceType, saveLog); });
    if (name == "par-taref")
        return PrintList<TGetparGrpCodeOut>([&](Text& e) { return GetparGrpCode(e, saveLog); });
    if (name == "drug-amount")
        return PrintList<TGetdrugAmntIdOut>([&](Text& e) { return GetdrugAmntId(e, saveLog); });
    if (name == "drug-instruction")
        return PrintList<TGetdrugInstIdOut>([&](Text& e) { return GetdrugInstId(e, saveLog); });
    return BadUsage("unknown list \"" + name + "\"");
}

}  // namespace vemira::cli
