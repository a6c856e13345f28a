#include "frames_panel.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "error_box.h"
#include "frames_model.h"
#include "station_texts.h"
#include "widgets.h"

namespace kisshex::ui {

namespace {

// The notes kept in view; older ones scroll away.
constexpr int kNotesKept = 10000;

} // namespace

using namespace kisshex::station;

FramesPanel::FramesPanel(double scale, FramesModel* model, QWidget* parent)
    : QSplitter(Qt::Vertical, parent), scale_(scale), model_(model) {
    const QFont courier11 = designFont(QStringLiteral("Courier"), scaled(11), QFont::TypeWriter);
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    auto caption = [](const QString& text) { return new QLabel(text); };

    FramesTable = new QTableView;
    named(FramesTable, "FramesTable");
    FramesTable->setModel(model_);
    FramesTable->setFont(courier11);
    FramesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    FramesTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FramesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FramesTable->setWordWrap(false);
    FramesTable->setCornerButtonEnabled(false);
    FramesTable->verticalHeader()->hide();
    // Rows of one height that is never measured: a million rows cost nothing to lay out.
    FramesTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FramesTable->verticalHeader()->setDefaultSectionSize(QFontMetrics(courier11).height() + 4);
    FramesTable->horizontalHeader()->setStretchLastSection(true);
    FramesTable->horizontalHeader()->setHighlightSections(false);
    connect(FramesTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { guarded([this] { FramesTableSelect(); }); });
    FramesTable->horizontalHeader()->setSectionsMovable(true);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        // Widths for the texts the columns hold, measured once per capture, not per row: a
        // million-row table, a call sign with its SSID, "not sent: no NORAD ID".
        const QFontMetrics m(FramesTable->font());
        const int widths[] = {7, 23, 4, 9, 9, 6, 5, 27};
        const int fixed = static_cast<int>(std::size(widths));
        for (int c = 0; c < model_->columnCount(); ++c)
            FramesTable->setColumnWidth(
                c, m.horizontalAdvance(QLatin1Char('0')) * (c < fixed ? widths[c] : 21) + 12);
        // Each server's state beside the frame's calls, where it is read; the first bytes
        // last, as the details show them whole.
        QHeaderView* header = FramesTable->horizontalHeader();
        header->moveSection(header->visualIndex(fixed - 1), model_->columnCount() - 1);
    });
    auto* copy = new QAction(FramesTable);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] { guarded([this] { FramesTableCopy(); }); });
    FramesTable->addAction(copy);

    auto memo = [&](const char* name) {
        auto* m = new QPlainTextEdit;
        named(m, name);
        m->setReadOnly(true);
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
        m->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        return m;
    };
    DetailsMemo = memo("DetailsMemo");
    DetailsMemo->setFont(courier11);
    LogMemo = memo("LogMemo");
    LogMemo->setMaximumBlockCount(kNotesKept);
    // A note is a sentence (a server's whole answer too): read without scrolling sideways.
    LogMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    auto captioned = [&](const QString& text, QWidget* w) {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(scaled(3));
        v->addWidget(caption(text));
        v->addWidget(w, 1);
        return box;
    };
    auto* below = new QSplitter(Qt::Horizontal);
    below->addWidget(captioned(QStringLiteral("Frame details :"), DetailsMemo));
    below->addWidget(captioned(QStringLiteral("Notes :"), LogMemo));
    below->setChildrenCollapsible(false);
    addWidget(captioned(QStringLiteral("Frames :"), FramesTable));
    addWidget(below);
    setStretchFactor(0, 3);
    setStretchFactor(1, 2);
    setChildrenCollapsible(false);
}

int FramesPanel::scaled(int designPixels) const {
    return qRound(designPixels * scale_);
}

void FramesPanel::setDetailsStation(submit::Station station) {
    station_ = std::move(station);
}

void FramesPanel::applyBatch(const StationBatch& batch) {
    const QScrollBar* bar = FramesTable->verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    const int rowsBefore = model_->rowCount();
    const auto [first, last] = model_->apply(batch);
    notes(batch.notes);
    if (following && model_->rowCount() > rowsBefore)
        FramesTable->scrollToBottom();
    const int selected = FramesTable->currentIndex().row();
    if (selected >= 0 && selected >= first && selected <= last)
        showDetails();
}

void FramesPanel::FramesTableSelect() {
    showDetails();
}

void FramesPanel::showDetails() {
    const int row = FramesTable->currentIndex().row();
    if (row < 0) {
        DetailsMemo->clear();
        return;
    }
    DetailsMemo->setPlainText(qs(model_->table().details(static_cast<std::size_t>(row), station_)));
}

void FramesPanel::FramesTableCopy() {
    QModelIndexList rows = FramesTable->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString text;
    for (const QModelIndex& index : rows) {
        QStringList cells;
        for (int column = 0; column < model_->columnCount(); ++column)
            cells << model_->index(index.row(), column).data().toString();
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    QGuiApplication::clipboard()->setText(text);
}

void FramesPanel::note(const QString& text) {
    LogMemo->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss  ")) +
                             text);
}

void FramesPanel::notes(const std::vector<std::string>& texts) {
    if (texts.empty())
        return;
    // One append for the batch: a flood of refusals costs one layout, not one each.
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss  "));
    QString all;
    for (const std::string& text : texts)
        all += (all.isEmpty() ? QString() : QStringLiteral("\n")) + time + qs(text);
    LogMemo->appendPlainText(all);
}

} // namespace kisshex::ui
