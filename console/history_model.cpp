#include "console/history_model.h"

namespace vemira::console {
namespace {

const char* const kColumns[] = {"time", "kind or list", "path", "HTTP", "error_Code", "message", "ms", "bytes"};

}  // namespace

HistoryModel::HistoryModel(QObject* parent) : QAbstractTableModel(parent) {}

bool HistoryModel::Refresh(const journal::Filter& filter, std::string& error) {
    beginResetModel();
    pages_.clear();
    filter_ = filter;
    count_ = 0;
    std::string notice;
    const std::string path = journal::ConfiguredPath();
    open_ = !path.empty() && store_.Open(path, false, notice, error);
    bool counted = true;
    if (open_) counted = store_.Count(filter_, count_, error);
    else if (error.rfind("there is no journal", 0) == 0 || path.empty()) error.clear();
    if (!counted) count_ = 0;
    endResetModel();
    return error.empty();
}

const std::vector<journal::Entry>* HistoryModel::Page(int page) const {
    const auto found = pages_.find(page);
    if (found != pages_.end()) return &found->second;
    if (pages_.size() > 64) pages_.erase(pages_.begin());  // a long scroll keeps memory flat
    std::vector<journal::Entry>& rows = pages_[page];
    journal::Filter filter = filter_;
    filter.limit = kPage;
    filter.offset = static_cast<std::int64_t>(page) * kPage;
    std::string error;
    store_.List(filter, [&rows](const journal::Entry& e) { return rows.push_back(e), true; }, error);
    return &rows;
}

const journal::Entry* HistoryModel::EntryAt(int row) const {
    if (!open_ || row < 0 || row >= count_) return nullptr;
    const auto* page = Page(row / kPage);
    const size_t at = static_cast<size_t>(row % kPage);
    return at < page->size() ? &(*page)[at] : nullptr;
}

bool HistoryModel::FullEntry(int row, journal::Entry& entry, std::string& error) {
    const journal::Entry* shown = EntryAt(row);
    if (!shown) {
        error = "no entry is chosen";
        return false;
    }
    return store_.Get(shown->id, entry, error);
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(std::min<std::int64_t>(count_, INT32_MAX));
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(std::size(kColumns));
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const journal::Entry* e = EntryAt(index.row());
    if (!e) return {};
    switch (index.column()) {
        case 0: return QString::fromStdString(journal::UtcText(e->startedUs));
        case 1: return QString::fromStdString(e->kind);
        case 2: return QString::fromStdString(e->path + (e->query.empty() ? "" : "?" + e->query));
        case 3: return e->httpStatus ? QVariant(e->httpStatus) : QVariant(QString("-"));
        case 4: return e->verdict ? QString::fromStdString(e->verdict->error_Code) : QString();
        case 5:
            return QString::fromStdString(!e->errorText.empty() ? e->errorText
                                          : e->verdict          ? e->verdict->error_Msg
                                                                : std::string());
        case 6: return QString::number(static_cast<double>(e->durationUs) / 1000.0, 'f', 1);
        case 7: return QVariant(static_cast<qlonglong>(e->answerBytes));
    }
    return {};
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(std::size(kColumns)))
        return QString(kColumns[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

}  // namespace vemira::console
