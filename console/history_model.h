// The History window's table: the journal's entries, newest first, read a page at a time
// as the grid shows them (a journal of a million entries is never loaded whole).
#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <map>
#include <vector>

#include "service/journal/journal_store.h"

namespace vemira::console {

// "2026-12-16 12:48:25.123" in the local time zone.
QString LocalTimeText(std::int64_t unixUs);
// Reads the forms of `vemira journal --since` as local time ("2026-12-16",
// "2026-12-16T09:18", "2026-12-16T09:18:25"); with a Z at the end, as UTC; Unix seconds.
bool ParseLocalTimeText(const QString& text, std::int64_t& unixUs);

class HistoryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit HistoryModel(QObject* parent = nullptr);

    // Reads the journal again under `filter`: the count now, the rows as they are shown.
    // False with `error` when the journal cannot be read (the table is then empty).
    bool Refresh(const journal::Filter& filter, std::string& error);
    // What the last Refresh told beside the count: long work at the journal's opening (its
    // search index rebuilt), or that there is no journal at its path; empty when nothing.
    const std::string& Announced() const { return announced_; }
    // The entry of `row` without its bodies; null when there is none.
    const journal::Entry* EntryAt(int row) const;
    // The entry of `row` with its bodies.
    bool FullEntry(int row, journal::Entry& entry, std::string& error);
    // Shows the path and message columns masked (the runs of digits that journal::
    // PersonalDataMask hides: a row holds no bodies to learn its own values from).
    void SetMasked(bool masked);
    // True when entries were written (or the journal made) since the last Refresh.
    bool JournalChanged();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    static constexpr int kPage = 256;
    static constexpr std::size_t kPagesKept = 64;
    const std::vector<journal::Entry>* Page(int page) const;

    mutable journal::Store store_;
    bool open_ = false;
    bool masked_ = false;
    journal::Filter filter_;
    std::int64_t count_ = 0;
    std::int64_t newestId_ = 0;  // > 0: the rows are the ids from this one down, with no gap
    std::string announced_;  // see Announced
    std::int64_t journalNewestId_ = 0;  // the newest entry of the whole journal at the Refresh
    mutable std::map<int, std::vector<journal::Entry>> pages_;  // the pages read so far
};

}  // namespace vemira::console
