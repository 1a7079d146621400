#include "console/entry_panes.h"

#include <QSaveFile>

#include <algorithm>
#include <utility>

#include "service/client/journal_tools.h"
#include "service/client/Vemira_Test.h"
#include "service/journal/journal_mask.h"
#include "service/journal/journal_store.h"
#include "service/json/format_payload.h"

namespace vemira::console {
namespace {

// The layout's line breaks are CR LF (the exchange log's); a pane wants LF.
void DropCarriageReturns(std::string& text) { text.erase(std::remove(text.begin(), text.end(), '\r'), text.end()); }

// The start of a cut layout: up to its last line's end, or, with no line's end in it, up to
// its last whole character.
std::string Head(std::string text) {
    const std::size_t lineEnd = text.rfind('\n');
    if (lineEnd != std::string::npos) {
        text.resize(lineEnd + 1);
        return text;
    }
    std::size_t cut = text.size();
    while (cut > 0 && (static_cast<unsigned char>(text[cut - 1]) & 0xC0) == 0x80) --cut;
    if (cut > 0 && (static_cast<unsigned char>(text[cut - 1]) & 0x80)) --cut;  // a lead byte cut from its tail
    text.resize(cut);
    return text;
}

// A body as a pane shows it: laid out when it is JSON, else as it is; at most the head.
QString ShownBody(const std::string& text, std::size_t& shownBytes, std::size_t& wholeBytes) {
    std::string head, error;
    std::size_t whole = 0;
    if (!detail::FormatPayloadHead(text, kShownLayoutBytes, head, whole, error)) {
        head = text.substr(0, kShownLayoutBytes);
        whole = text.size();
    }
    const bool cut = whole > head.size();
    if (cut) head = Head(std::move(head));
    shownBytes = cut ? head.size() : 0;
    wholeBytes = cut ? whole : 0;
    DropCarriageReturns(head);
    return QString::fromStdString(head);  // ill-formed UTF-8 shows as U+FFFD
}

QString SizeText(std::size_t bytes) {
    if (bytes < (std::size_t{1} << 20)) return QString("%1 KB").arg((bytes + 512) / 1024);
    return QString("%1 MB").arg(static_cast<double>(bytes) / (1 << 20), 0, 'f', 1);
}

}  // namespace

EntryPanes PanesOf(journal::Entry entry, bool mask) {
    // The whole entry at once: a value of a masked field is hidden wherever it is repeated.
    if (mask) journal::MaskEntry(entry);
    EntryPanes panes;
    panes.id = entry.id;
    std::size_t shown = 0, whole = 0;
    if (entry.method == "POST")
        panes.request = ShownBody(entry.request, shown, whole);
    else
        panes.request = QString::fromStdString(entry.baseAddress + entry.path + (entry.query.empty() ? "" : "?" + entry.query));
    if (entry.answer.empty() && !entry.errorText.empty())
        panes.answer = QString::fromStdString("error:" + entry.errorText);
    else
        panes.answer = ShownBody(entry.answer, panes.answerShownBytes, panes.answerLayoutBytes);
    return panes;
}

EntryPanes ReadPanes(const std::string& journalPath, std::int64_t id, bool mask) {
    EntryPanes panes;
    panes.id = id;
    journal::Store store;
    journal::Entry entry;
    std::string notice, error;
    if (!store.Open(journalPath, false, notice, error) || !store.Get(id, entry, error)) {
        panes.error = QString::fromStdString(error);
        return panes;
    }
    return PanesOf(std::move(entry), mask);
}

QString CutNotice(const EntryPanes& panes) {
    return QString("showing %1 of %2").arg(SizeText(panes.answerShownBytes), SizeText(panes.answerLayoutBytes));
}

bool SaveAnswer(const std::string& journalPath, std::int64_t id, bool mask, const std::string& filePath,
                std::string& error) {
    journal::Store store;
    journal::Entry entry;
    std::string notice;
    if (!store.Open(journalPath, false, notice, error) || !store.Get(id, entry, error)) return false;
    if (mask) journal::MaskEntry(entry);
    const std::string answer = std::move(entry.answer);
    entry = {};  // the answer and its layout are enough to hold at once
    std::string formatted, layoutError;
    const std::string& text = FormatExchangedPayload(answer, formatted, layoutError) ? formatted : answer;
    QSaveFile file(QString::fromStdString(filePath));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit()) {
        error = "cannot write " + filePath + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace vemira::console
