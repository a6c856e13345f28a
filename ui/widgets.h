// Small widgets the windows are built from.
#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QStringList>
#include <string>
#include <vector>

namespace kisshex::ui {

/// A plain label that reports a click; it looks and points like any other label.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

/// A panel with a raised inner bevel inside a lowered outer bevel.
class BevelPanel : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The lines of the HEX view, kept as the 8-bit text they are. Every row reports the same
/// width, which sets how far the view scrolls sideways.
class HexLinesModel : public QAbstractListModel {
public:
    explicit HexLinesModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void setRowSize(QSize size) { rowSize_ = size; }
    void clear();
    void append(std::vector<std::string>&& lines);
    const std::string& line(int row) const { return lines_[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<std::string> lines_;
    QSize rowSize_;
};

/// Text of the program's 8-bit strings for a control.
inline QString fromLatin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

/// The captions of one menu with their access letters marked: each takes the first letter or
/// digit, in any case, that no earlier caption of the menu has taken.
QStringList withAccessLetters(const QStringList& captions);

/// The window font of the design: "MS Sans Serif", characters 11 pixels high at 96 dpi.
QFont designWindowFont(int pixelSize = 11);

/// A font of the design, with a hint that picks a like face where this one is missing.
QFont designFont(const QString& family, int pixelSize, QFont::StyleHint hint);

/// How much the design grows on this screen: 1 at 96 dpi; elsewhere the window font's text
/// height at the screen's dots per inch against its height at 96.
double designScale();

} // namespace kisshex::ui
