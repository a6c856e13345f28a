#include "frames_model.h"

#include <algorithm>

namespace kisshex::ui {

namespace {

// The number, port, NORAD ID and length columns read best on the right.
bool isNumberColumn(int column) {
    return column == 0 || column == 2 || column == 5 || column == 6;
}

} // namespace

FramesModel::FramesModel(QObject* parent)
    : QAbstractTableModel(parent),
      table_(std::make_unique<station::FrameTable>(std::vector<std::string>())) {}

void FramesModel::reset(std::vector<std::string> servers) {
    beginResetModel();
    servers_ = servers.size();
    table_ = std::make_unique<station::FrameTable>(std::move(servers));
    shown_ = 0;
    endResetModel();
}

std::pair<int, int> FramesModel::apply(const station::StationBatch& batch) {
    if (batch.sets.empty() && batch.frames.empty() && batch.marks.empty())
        return {-1, -1};
    table_->apply(batch);
    const int now = static_cast<int>(table_->size());
    if (now > shown_) {
        beginInsertRows(QModelIndex(), shown_, now - 1);
        shown_ = now;
        endInsertRows();
    }
    int first = -1, last = -1;
    for (const station::ServerMarkEvent& mark : batch.marks) {
        if (mark.row < 0 || mark.row >= shown_)
            continue;
        const int row = static_cast<int>(mark.row);
        first = first < 0 ? row : std::min(first, row);
        last = std::max(last, row);
    }
    if (first >= 0 && servers_ > 0) {
        const int firstServer = columnCount() - static_cast<int>(servers_);
        emit dataChanged(index(first, firstServer), index(last, columnCount() - 1),
                         {Qt::DisplayRole});
    }
    return {first, last};
}

void FramesModel::forwardingEnded() {
    table_->forwardingEnded();
    if (shown_ > 0 && servers_ > 0)
        emit dataChanged(index(0, columnCount() - static_cast<int>(servers_)),
                         index(shown_ - 1, columnCount() - 1), {Qt::DisplayRole});
}

int FramesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

int FramesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(table_->columns());
}

QVariant FramesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shown_)
        return QVariant();
    if (role == Qt::DisplayRole)
        return QString::fromStdString(table_->cell(static_cast<std::size_t>(index.row()),
                                                   static_cast<std::size_t>(index.column())));
    if (role == Qt::TextAlignmentRole && isNumberColumn(index.column()))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return QVariant();
}

QVariant FramesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // A server's URL wider than its column shows its host, and whole as the tip.
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole &&
        section >= columnCount() - static_cast<int>(servers_))
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromStdString(table_->title(static_cast<std::size_t>(section)));
}

} // namespace kisshex::ui
