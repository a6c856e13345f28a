// Small widgets the windows are built from.
#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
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

/// Lines of 8-bit text kept in large blocks: a hundred thousand lines cost a handful of
/// allocations, and growing never moves what is there.
class LineBlocks {
public:
    void clear();
    void append(std::string_view line);
    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    std::string_view operator[](std::size_t i) const { return lines_[i]; }

private:
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    struct Block {
        std::unique_ptr<char, Free> data;
        std::size_t used = 0;
        std::size_t capacity = 0;
    };
    std::vector<Block> blocks_;
    std::vector<std::string_view> lines_;
};

/// Lines of text for a view. A line of byte groups ("0A C0 ") is kept as its bytes, a third of
/// its size, and made into text again when it is shown.
class ViewLines {
public:
    void clear();
    void append(std::string_view line);
    /// Appends the line of byte groups for `bytes`.
    void appendGroups(std::string_view bytes);
    /// Appends another collection's lines.
    void append(const ViewLines& other);
    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    /// Appends the text of line `i` to `out`.
    void appendText(std::size_t i, std::string& out) const;
    std::string text(std::size_t i) const {
        std::string out;
        appendText(i, out);
        return out;
    }

private:
    LineBlocks lines_;
    std::vector<bool> groups_;
    std::string scratch_;
};

/// The lines of the HEX view. Every row reports the same width, which sets how far the view
/// scrolls sideways.
class HexLinesModel : public QAbstractListModel {
public:
    explicit HexLinesModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void setRowSize(QSize size) { rowSize_ = size; }
    void clear();
    void append(ViewLines&& lines);
    std::string line(int row) const { return lines_.text(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    ViewLines lines_;
    QSize rowSize_;
};

/// Lines on their way into an edit control, a slice at a time (see PendingText).
class PendingLines {
public:
    void clear();
    void append(std::string_view line) { lines_.append(line); }
    /// Appends a line that shows `bytes` as byte groups, made when it goes in.
    void appendGroups(std::string_view bytes) { lines_.appendGroups(bytes); }
    bool empty() const { return next_ == lines_.size(); }
    /// Moves lines of about `budget` bytes in all to the end of `edit`, each on a line of its own.
    void feed(QPlainTextEdit* edit, std::size_t budget);

private:
    ViewLines lines_;
    std::size_t next_ = 0;
    bool started_ = false; // a line has gone in, so the next one starts with a break
};

/// Text on its way into an edit control. It goes in a slice at a time, each ending after a line
/// break where there is one, so that a big capture never holds up the window for long.
class PendingText {
public:
    void clear();
    void append(std::string_view bytes) { bytes_ += bytes; }
    bool empty() const { return pos_ == bytes_.size(); }
    /// Moves about `budget` bytes to the end of `edit`; CR LF becomes a line break.
    void feed(QPlainTextEdit* edit, std::size_t budget);

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

/// Text of the program's 8-bit strings for a control.
inline QString fromLatin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

/// The captions of one menu with their access letters marked: each takes the first letter or
/// digit, in any case, that no earlier caption of the menu has taken.
QStringList withAccessLetters(const QStringList& captions);

/// Where a window of `outer` size goes to be centred on `area` (the screen, or the main
/// window): the difference halved toward zero, a negative coordinate becoming 0.
QPoint centredOn(const QRect& area, const QSize& outer);

/// The window font of the design: "MS Sans Serif", characters 11 pixels high at 96 dpi.
QFont designWindowFont(int pixelSize = 11);

/// A font of the design, with a hint that picks a like face where this one is missing.
QFont designFont(const QString& family, int pixelSize, QFont::StyleHint hint);

/// How much the design grows on this screen: 1 at 96 dpi; elsewhere the window font's text
/// height at the screen's dots per inch against its height at 96.
double designScale();

} // namespace kisshex::ui
