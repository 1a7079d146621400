/*
 * Presents the journal as a table whose rows are fetched from the store in pages of 256 when a
 * view asks for them. Refresh fixes the filter, the row count and the newest id inside a model
 * reset; after that, data goes through EntryAt to Page, which keeps up to 64 pages and chooses how
 * to fetch a missing one. A pointer from EntryAt points into that cache, so it holds until a later
 * page read or a Refresh drops its page.
 */
#include "console/history_model.h"

#include "service/journal/journal_spool.h"

#include <QDateTime>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "service/journal/journal_mask.h"

namespace vemira::console {
namespace {

// The order is that of the cases in data() and of the columns 2 to 5 in SetMasked; the column
// count is taken from this array.
const char* const kColumns[] = {"time", "kind or list", "path", "HTTP", "error_Code", "message", "ms", "bytes"};

}  // namespace

QString LocalTimeText(std::int64_t unixUs) {
    return QDateTime::fromMSecsSinceEpoch(unixUs / 1000).toLocalTime().toString("yyyy-MM-dd HH:mm:ss.zzz");
}

bool ParseLocalTimeText(const QString& text, std::int64_t& unixUs) {
    // The text is first read as if it were UTC, which also checks its form. Without a Z the same
    // date and time are then placed on the local clock: 09:18 at two hours ahead of UTC becomes
    // 07:18 UTC.
    std::int64_t readAsUtc = 0;
    if (!journal::ParseUtcText(text.toStdString(), readAsUtc)) return false;
    bool number = false;
    text.toLongLong(&number);
    if (number || text.endsWith('Z')) {
        unixUs = readAsUtc;
        return true;
    }
    // The same date and time on the local clock.
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(readAsUtc / 1000, Qt::UTC);
    const QDateTime local(utc.date(), utc.time(), Qt::LocalTime);
    if (!local.isValid()) return false;
    // QDateTime holds milliseconds, so the microseconds below them are added back: of 1500123,
    // 1500 ms are converted and 123 us carried over.
    unixUs = local.toMSecsSinceEpoch() * 1000 + readAsUtc % 1000;
    return true;
}

HistoryModel::HistoryModel(QObject* parent) : QAbstractTableModel(parent) {}

// The caller passes `error` empty: the steps below and the result both test it.
bool HistoryModel::Refresh(const journal::Filter& filter, std::string& error) {
    beginResetModel();
    pages_.clear();
    filter_ = filter;
    count_ = 0;
    std::string notice;
    const std::string path = journal::ConfiguredPath();
    announced_.clear();
    // Set before Open, so that what the opening announces is caught; a later announcement replaces
    // an earlier one.
    store_.SetAnnouncer([this](const std::string& text) { announced_ = text; });
    open_ = !path.empty() && store_.Open(path, false, notice, error);
    // A journal not written yet (or removed) is an empty one, said as such.
    if (!open_ && !path.empty() && error.rfind("there is no journal", 0) == 0) announced_ = error;
    // Having no path or no journal is not a failure. The error is cleared after announced_ has
    // copied it, or its text would be lost.
    if (!open_ && (path.empty() || error.rfind("there is no journal", 0) == 0)) error.clear();
    if (open_ && !store_.Count(filter_, count_, error)) count_ = 0;
    // The whole journal with no gap in its ids (entries go oldest first): row r is entry
    // newest - r, and any page is found by id.
    newestId_ = 0;
    journalNewestId_ = 0;
    std::int64_t oldest = 0, newest = 0;
    // Kept whatever the filter is, for JournalChanged to compare with.
    if (open_ && error.empty() && store_.IdRange(oldest, newest, error)) journalNewestId_ = newest;
    const bool everything = filter_.search.empty() && filter_.kind.empty() && filter_.outcome.empty() &&
                            !filter_.sinceUs && !filter_.untilUs;
    // The ids have no gap when their span equals the count: ids 5 to 14 and 10 entries pass, while
    // 9 entries mean a missing id, and rows found by id would be shifted.
    if (open_ && error.empty() && everything && newest - oldest + 1 == count_) newestId_ = newest;
    endResetModel();
    return error.empty();
}

// A page of the whole journal is read by id. Under a filter, a page next to one already
// read is read by id from there (a scroll, page by page, never skips rows); any other from
// the nearer end of the list (a jump to the end reads the oldest rows first, not a million
// rows skipped).
const std::vector<journal::Entry>* HistoryModel::Page(int page) const {
    const auto found = pages_.find(page);
    if (found != pages_.end()) return &found->second;
    journal::Filter filter = filter_;
    filter.limit = kPage;
    const auto previous = pages_.find(page - 1);
    const auto next = pages_.find(page + 1);
    const std::int64_t first = static_cast<std::int64_t>(page) * kPage;
    if (newestId_ > 0) {
        // With newestId_ 1000, page 1 starts at row 256, which is entry 744, so the entries before
        // 745 are asked for.
        filter.beforeId = newestId_ - first + 1;
    } else if (previous != pages_.end() && !previous->second.empty()) {
        filter.beforeId = previous->second.back().id;
    } else if (next != pages_.end() && !next->second.empty()) {
        // Taken oldest first, so that the limit keeps the rows nearest to the next page; the
        // reversal below puts them newest first again.
        filter.afterId = next->second.front().id;
        filter.oldestFirst = true;
    } else if (first < count_ / 2) {
        filter.offset = first;
    } else {
        filter.oldestFirst = true;
        // Counted from the oldest row. Of 1000 rows, page 3 starts at 768: the offset is 0 and the
        // limit 232, without which 24 rows of page 2 would come in too. Page 2 starts at 512:
        // offset 232, limit 256.
        filter.offset = std::max<std::int64_t>(0, count_ - first - kPage);
        filter.limit = std::min<std::int64_t>(kPage, count_ - first);
    }
    std::vector<journal::Entry> rows;
    std::string error;
    store_.List(filter, [&rows](const journal::Entry& e) { return rows.push_back(e), true; }, error);
    if (filter.oldestFirst) std::reverse(rows.begin(), rows.end());
    // A long scroll keeps memory flat: the page farthest from this one goes.
    if (pages_.size() >= kPagesKept) {
        // The map is ordered by page number, so the farthest page is its first or its last.
        const auto farthest = std::abs(pages_.begin()->first - page) > std::abs(pages_.rbegin()->first - page)
                                  ? pages_.begin()
                                  : std::prev(pages_.end());
        pages_.erase(farthest);
    }
    return &(pages_[page] = std::move(rows));
}

const journal::Entry* HistoryModel::EntryAt(int row) const {
    if (!open_ || row < 0 || row >= count_) return nullptr;
    const auto* page = Page(row / kPage);
    const size_t at = static_cast<size_t>(row % kPage);
    // A page can hold fewer rows than count_ led to expect, for instance after a read that failed;
    // such a row has no entry and data() leaves it blank.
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

void HistoryModel::SetMasked(bool masked) {
    masked_ = masked;
    // The cached rows keep their real values and data() masks them on the way out, so a repaint is
    // enough. An empty table has no index to name.
    if (rowCount() > 0) emit dataChanged(index(0, 2), index(rowCount() - 1, 5));
}

bool HistoryModel::JournalChanged() {
    if (!open_) {
        const std::string path = journal::ConfiguredPath();
        std::error_code failure;
        // A path that cannot be examined counts as absent, since this form of exists reports
        // through `failure` and does not throw.
        return !path.empty() && std::filesystem::exists(path, failure);
    }
    // Entries that short-lived programs set down beside the journal: the Refresh takes them in.
    if (!journal::spool::Waiting(journal::spool::FolderOf(store_.Path())).empty()) return true;
    std::int64_t oldest = 0, newest = 0;
    std::string error;
    // An entry that the filter hides counts as a change too, as the ids are those of the whole
    // journal. A failed read counts as no change.
    return store_.IdRange(oldest, newest, error) && newest != journalNewestId_;
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    // A cell has no children, so a valid parent gets 0 rows; the count is capped to what an int
    // holds.
    return parent.isValid() ? 0 : static_cast<int>(std::min<std::int64_t>(count_, INT32_MAX));
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(std::size(kColumns));
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const journal::Entry* e = EntryAt(index.row());
    if (!e) return {};
    const auto text = [this](const std::string& value) {
        return QString::fromStdString(masked_ ? journal::PersonalDataMask().Masked(value) : value);
    };
    switch (index.column()) {
        case 0:
            return role == Qt::ToolTipRole ? QString::fromStdString(journal::UtcText(e->startedUs))
                                           : LocalTimeText(e->startedUs);
        case 1: return QString::fromStdString(e->kind);
        case 2: return text(e->path + (e->query.empty() ? "" : "?" + e->query));
        case 3: return e->httpStatus ? QVariant(e->httpStatus) : QVariant(QString("-"));
        case 4: return e->verdict ? QString::fromStdString(e->verdict->error_Code) : QString();
        case 5:
            return text(!e->errorText.empty() ? e->errorText : e->verdict ? e->verdict->error_Msg : std::string());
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
