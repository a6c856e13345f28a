// The station window's frame table for a QTableView: the rows the core's FrameTable keeps, a
// row per frame, appended a batch at a time with one beginInsertRows/endInsertRows each, and
// each cell's text read from the table when the view draws it. No widget per row.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <string>
#include <vector>

#include "frame_table.h"

namespace kisshex::ui {

class FramesModel : public QAbstractTableModel {
public:
    explicit FramesModel(QObject* parent = nullptr);

    /// An empty table for frames sent to `servers`.
    void reset(std::vector<std::string> servers);
    /// What the session's threads told since the last batch: rows appended, servers' cells
    /// changed. The rows whose cells changed, first and last, or -1 when none did.
    std::pair<int, int> apply(const station::StationBatch& batch);
    /// Forwarding has ended: what still waited was left for later.
    void forwardingEnded();

    const station::FrameTable& table() const { return *table_; }
    std::size_t servers() const { return servers_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::unique_ptr<station::FrameTable> table_;
    std::size_t servers_ = 0;
    int shown_ = 0; // rows the view has been told of
};

} // namespace kisshex::ui
