// The station window's frames, on its right: the table of the capture's frames with each
// server's state, the chosen frame's whole bytes and fields below it, and the notes. The rows
// come from the core's frame table in batches; a chosen row's frame is read back from the
// capture's .csv.
#pragma once

#include <QSplitter>
#include <string>
#include <vector>

#include "frame_table.h"
#include "sids.h"

class QPlainTextEdit;
class QTableView;

namespace kisshex::ui {

class FramesModel;

class FramesPanel : public QSplitter {
public:
    FramesPanel(double scale, FramesModel* model, QWidget* parent = nullptr);

    /// Takes what happened into the table, following the newest row unless the user has
    /// scrolled away, and the notes into the notes; the chosen row's details follow its states.
    void applyBatch(const station::StationBatch& batch);
    /// The station a chosen row's fields are sent with.
    void setDetailsStation(submit::Station station);
    void showDetails();
    void note(const QString& text);
    void notes(const std::vector<std::string>& texts);

    QTableView* FramesTable;
    QPlainTextEdit* DetailsMemo;
    QPlainTextEdit* LogMemo;

    // Handlers.
    void FramesTableSelect();
    void FramesTableCopy();

private:
    int scaled(int designPixels) const;

    double scale_;
    FramesModel* model_;
    submit::Station station_;
};

} // namespace kisshex::ui
