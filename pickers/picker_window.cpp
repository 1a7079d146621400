#include "pickers/picker_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QShowEvent>
#include <QStyleHints>
#include <QTableView>
#include <QVBoxLayout>

#include <utility>

#include "pickers/picker_filter.h"
#include "pickers/picker_table.h"

namespace vemira::pickers {
namespace {

constexpr int kColumnWidth = 100;
constexpr int kIndicatorWidth = 14;

bool IsEnter(const QKeyEvent* key) { return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter; }

// A letter or digit typed without Ctrl, Alt or Meta starts find with it.
bool StartsFind(const QKeyEvent* key) {
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QList<uint> typed = key->text().toUcs4();
    return !typed.isEmpty() && QChar::isLetterOrNumber(typed.front());
}

}  // namespace

PickerWindow::PickerWindow(const PickerLooks& looks, const ReferenceListSpec& list, NewLoader newLoader,
                           ui::TF_PW& wait, ConsoleInputs console, QWidget* parent)
    : QDialog(parent),
      looks_(looks),
      list_(list),
      newLoader_(newLoader),
      wait_(wait),
      console_(std::move(console)) {
    setObjectName(looks.instance);
    setWindowTitle(looks.instance);
    if (looks.centredOnTop) setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(looks.width, looks.height);

    CDS = new PickerTable(this);
    CDS->setObjectName("CDS");
    FindFilter = new PickerFilter(CDS, this);
    FindFilter->setObjectName("FindFilter");
    FormCreate();
}

// The grid and the find bar are made at the first showing, not with the window: most
// pickers are never shown in a session, and six grids would weigh on the console at rest.
void PickerWindow::BuildControls() {
    BuildFindBar();
    BuildGrid();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FindBar);
    layout->addWidget(DBGrid1);
}

void PickerWindow::BuildGrid() {
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName("DBGrid1");
    DBGrid1->setModel(FindFilter);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setShowGrid(true);
    DBGrid1->setWordWrap(false);
    DBGrid1->setSortingEnabled(false);
    DBGrid1->setCornerButtonEnabled(false);
    DBGrid1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    DBGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // Titles: resizable with the mouse, highlighted under the pointer (the header tracks
    // the pointer only over clickable titles; the style draws no highlight of its own, so a
    // style sheet does, set at the first showing), and a click selects nothing since whole
    // rows are selected.
    QHeaderView* titles = DBGrid1->horizontalHeader();
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setSectionsClickable(true);
    titles->setHighlightSections(false);
    titles->setStretchLastSection(false);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // The row indicator: a narrow column that marks the current row. Fixed row heights
    // keep a hundred thousand rows cheap to lay out.
    QHeaderView* indicator = DBGrid1->verticalHeader();
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setMinimumSectionSize(1);
    indicator->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 4);
    indicator->setDefaultAlignment(Qt::AlignCenter);
    indicator->setFixedWidth(kIndicatorWidth);

    connect(DBGrid1, &QTableView::clicked, this, &PickerWindow::DBGrid1CellClick);
    connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) CDS->SetCurrentRow(FindFilter->SourceRow(current.row()));
            });
    connect(FindFilter, &QAbstractItemModel::modelReset, this, &PickerWindow::ShowCurrentRow);
    DBGrid1->installEventFilter(this);
    DBGrid1->viewport()->installEventFilter(this);
}

void PickerWindow::BuildFindBar() {
    FindBar = new QWidget(this);
    FindBar->setObjectName("FindBar");
    FindEdit = new QLineEdit(FindBar);
    FindEdit->setObjectName("FindEdit");
    FindEdit->setPlaceholderText("Find in any column (Esc closes)");
    FindEdit->setClearButtonEnabled(true);
    FindEdit->setAccessibleName("find");
    FindCount = new QLabel(FindBar);
    FindCount->setObjectName("FindCount");
    auto* row = new QHBoxLayout(FindBar);
    row->setContentsMargins(2, 2, 2, 2);
    row->addWidget(FindEdit, 1);
    row->addWidget(FindCount);
    FindBar->hide();

    connect(FindEdit, &QLineEdit::textChanged, FindFilter, &PickerFilter::SetText);
    connect(FindFilter, &QAbstractItemModel::modelReset, this, &PickerWindow::ShowFindCount);
    FindEdit->installEventFilter(this);
}

QString PickerWindow::CurrentValue(const QString& column) const { return CDS->CurrentValue(column); }

void PickerWindow::FormCreate() { ShowForm = false; }

void PickerWindow::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        if (looks_.centredOnTop)
            if (const QScreen* screen = QGuiApplication::primaryScreen())
                move(screen->availableGeometry().center() - rect().center());
        FormShow();
    }
    QDialog::showEvent(event);
}

void PickerWindow::FormShow() {
    if (!ShowForm) {
        ShowForm = true;
        BuildControls();
        DefineColumns();
    }
    CloseFind();
    CDS->EmptyRows();
    DBGrid1->setFocus();
    ++showing_;
    if (loadCanceller_) loadCanceller_->Cancel();
    loadCanceller_ = std::make_shared<ExchangeCanceller>();
    newLoader_(*this, showing_, loadCanceller_)->Start();
}

void PickerWindow::DefineColumns() {
    CDS->DefineColumns(list_.columns());
    DBGrid1->horizontalHeader()->setStyleSheet("QHeaderView::section:hover { background-color: palette(midlight); }");
    for (int column = 0; column < CDS->columnCount(); ++column) DBGrid1->setColumnWidth(column, kColumnWidth);
}

LoadInputs PickerWindow::BeginLoad() {
    wait_.ShowWithoutBlocking();
    LoadInputs inputs;
    inputs.saveLog = console_.saveLog();
    if (list_.serviceTypeField) inputs.serviceType = console_.fieldText(list_.serviceTypeField).toStdString();
    return inputs;
}

void PickerWindow::EndLoad() { wait_.CloseWait(); }

void PickerWindow::ShowLoadResult(unsigned showing, const Text& error, PickerRows& rows) {
    if (showing != showing_) return;
    if (error.empty())
        FillStep(rows);
    else
        ErrorStep(error);
}

// The rows were packed on the loader's thread: filling is one reset of the table, so the
// grid redraws once however long the list, and the last row becomes current.
void PickerWindow::FillStep(PickerRows& rows) {
    CDS->Fill(std::move(rows));
    emit Filled();
}

void PickerWindow::ErrorStep(const Text& error) { emit LoadFailed(QString::fromStdString("error:" + error)); }

void PickerWindow::DBGrid1CellClick(const QModelIndex& index) {
    if (!index.isValid()) return;
    CDS->SetCurrentRow(FindFilter->SourceRow(index.row()));
    accept();
}

void PickerWindow::ShowCurrentRow() {
    const int row = FindFilter->RowOfSource(CDS->CurrentRow());
    if (row < 0) {
        DBGrid1->scrollToTop();
        return;
    }
    const int column = qMax(DBGrid1->currentIndex().column(), 0);
    const QModelIndex current = FindFilter->index(row, column);
    DBGrid1->selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    DBGrid1->scrollTo(current);
}

void PickerWindow::PickWithEnter() {
    QModelIndex row = DBGrid1->currentIndex();
    if (!row.isValid()) row = FindFilter->index(0, 0);
    DBGrid1CellClick(row);
}

bool PickerWindow::eventFilter(QObject* watched, QEvent* event) {
    if (DBGrid1 && watched == DBGrid1->viewport()) return GridMouseEvent(event);
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == DBGrid1) return GridKeyPressed(key);
    if (watched == FindEdit) return FindKeyPressed(key);
    return QDialog::eventFilter(watched, event);
}

int PickerWindow::ExecOpenedByPressAt(quint64 pressTimestamp) {
    openingPress_ = pressTimestamp;
    const int result = exec();
    openingPress_ = 0;
    return result;
}

// A press on the grid that comes within a double-click's time of the press that opened the
// picker is the second half of a double-click on the "..." button, aimed at a row nobody
// has seen: it and its release are dropped, so it neither moves the current row nor picks.
bool PickerWindow::GridMouseEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            const quint64 at = static_cast<QMouseEvent*>(event)->timestamp();
            const auto interval = static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
            droppingClick_ = openingPress_ != 0 && at >= openingPress_ && at - openingPress_ < interval;
            return droppingClick_;
        }
        case QEvent::MouseButtonRelease:
            return std::exchange(droppingClick_, false);
        default:
            return false;
    }
}

// Arrow keys move the current row (the grid's own handling); Enter picks it as a click
// does; Escape reaches the window, which closes as with its close box.
bool PickerWindow::GridKeyPressed(QKeyEvent* key) {
    if (IsEnter(key)) {
        if (DBGrid1->currentIndex().isValid()) DBGrid1CellClick(DBGrid1->currentIndex());
        return true;
    }
    if (key->matches(QKeySequence::Find)) {
        OpenFind(QString());
        return true;
    }
    if (StartsFind(key)) {
        OpenFind(key->text());
        return true;
    }
    return false;
}

bool PickerWindow::FindKeyPressed(QKeyEvent* key) {
    if (key->key() == Qt::Key_Escape) {
        CloseFind();
        DBGrid1->setFocus();
        return true;
    }
    if (IsEnter(key)) {
        PickWithEnter();
        return true;
    }
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_PageDown) {
        DBGrid1->setFocus();
        if (!DBGrid1->currentIndex().isValid() && FindFilter->rowCount() > 0)
            DBGrid1->selectionModel()->setCurrentIndex(FindFilter->index(0, 0),
                                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return true;
    }
    if (key->matches(QKeySequence::Find)) {
        FindEdit->selectAll();
        return true;
    }
    return false;
}

void PickerWindow::OpenFind(const QString& typed) {
    FindBar->show();
    FindEdit->setFocus();
    if (typed.isEmpty())
        FindEdit->selectAll();
    else
        FindEdit->insert(typed);
}

void PickerWindow::CloseFind() {
    FindEdit->clear();
    FindBar->hide();
}

void PickerWindow::ShowFindCount() {
    FindCount->setText(QString("%1 of %2").arg(FindFilter->rowCount()).arg(CDS->rowCount()));
}

}  // namespace vemira::pickers
