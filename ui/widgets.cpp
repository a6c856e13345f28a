#include "widgets.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTextCursor>
#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>

#include "byte_groups.h"
#include <qdrawutil.h>

namespace kisshex::ui {

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void BevelPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect outer = rect();
    qDrawShadePanel(&painter, outer, palette(), true, 1);
    qDrawShadePanel(&painter, outer.adjusted(1, 1, -1, -1), palette(), false, 1);
}

namespace {

// Asks for large pages under a big block that is filled once, to spare page faults.
void adviseLargePages(void* data, std::size_t size) {
    constexpr std::uintptr_t kLarge = 2 * 1024 * 1024;
    auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLarge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

void LineBlocks::clear() {
    blocks_.clear();
    lines_.clear();
    lines_.shrink_to_fit();
}

void LineBlocks::append(std::string_view line) {
    // Blocks on large-page boundaries, so each costs a few page faults instead of a thousand.
    constexpr std::size_t kBlock = 4 << 20;
    constexpr std::size_t kAlign = 2 << 20;
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < line.size()) {
        Block block;
        block.capacity = std::max(kBlock, (line.size() + kAlign - 1) / kAlign * kAlign);
        block.data.reset(static_cast<char*>(std::aligned_alloc(kAlign, block.capacity)));
        if (!block.data)
            throw std::bad_alloc();
        adviseLargePages(block.data.get(), block.capacity);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    char* at = block.data.get() + block.used;
    if (!line.empty())
        std::memcpy(at, line.data(), line.size());
    block.used += line.size();
    lines_.emplace_back(at, line.size());
}

void ViewLines::clear() {
    lines_.clear();
    groups_.clear();
    groups_.shrink_to_fit();
}

void ViewLines::append(std::string_view line) {
    const bool packed = parseByteGroups(line, scratch_);
    lines_.append(packed ? std::string_view(scratch_) : line);
    groups_.push_back(packed);
}

void ViewLines::appendGroups(std::string_view bytes) {
    lines_.append(bytes);
    groups_.push_back(true);
}

void ViewLines::append(const ViewLines& other) {
    for (std::size_t i = 0; i < other.size(); ++i) {
        lines_.append(other.lines_[i]);
        groups_.push_back(other.groups_[i]);
    }
}

void ViewLines::appendText(std::size_t i, std::string& out) const {
    if (groups_[i])
        appendByteGroups(lines_[i], out);
    else
        out += lines_[i];
}

void HexLinesModel::clear() {
    if (lines_.empty())
        return;
    beginResetModel();
    lines_.clear();
    endResetModel();
}

void HexLinesModel::append(ViewLines&& lines) {
    if (lines.empty())
        return;
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(lines.size()) - 1);
    if (lines_.empty())
        lines_ = std::move(lines);
    else
        lines_.append(lines);
    endInsertRows();
}

void PendingLines::clear() {
    lines_.clear();
    next_ = 0;
    started_ = false;
}

void PendingLines::feed(QPlainTextEdit* edit, std::size_t budget) {
    if (empty())
        return;
    std::string slice;
    while (next_ < lines_.size() && (slice.empty() || slice.size() < budget)) {
        if (started_)
            slice += '\n';
        lines_.appendText(next_++, slice);
        started_ = true;
    }
    const QString text = fromLatin1(slice);
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    if (empty()) {
        // started_ stays: lines that come later still need their break.
        lines_.clear();
        next_ = 0;
    }
}

int HexLinesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant HexLinesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return fromLatin1(line(index.row()));
    if (role == Qt::SizeHintRole && rowSize_.isValid())
        return rowSize_;
    return {};
}

void PendingText::clear() {
    bytes_.clear();
    bytes_.shrink_to_fit();
    pos_ = 0;
}

void PendingText::feed(QPlainTextEdit* edit, std::size_t budget) {
    if (empty())
        return;
    std::size_t end = bytes_.size();
    if (end - pos_ > budget) {
        std::size_t lf = bytes_.find('\n', pos_ + budget);
        end = lf == std::string::npos ? pos_ + budget : lf + 1;
        if (end < bytes_.size() && bytes_[end - 1] == '\r') // never split CR LF
            ++end;
    }
    QString text = fromLatin1(std::string_view(bytes_).substr(pos_, end - pos_));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    pos_ = end;
    if (empty())
        clear();
}

QStringList withAccessLetters(const QStringList& captions) {
    QStringList marked;
    QString taken;
    for (const QString& caption : captions) {
        QString text = caption;
        for (qsizetype i = 0; i < text.size(); ++i) {
            QChar c = text[i].toLower();
            if (c.isLetterOrNumber() && !taken.contains(c)) {
                taken += c;
                text.insert(i, QLatin1Char('&'));
                break;
            }
        }
        marked << text;
    }
    return marked;
}

QPoint centredOn(const QRect& area, const QSize& outer) {
    const int left = area.left() + (area.width() - outer.width()) / 2;
    const int top = area.top() + (area.height() - outer.height()) / 2;
    return QPoint(left < 0 ? 0 : left, top < 0 ? 0 : top);
}

QFont designFont(const QString& family, int pixelSize, QFont::StyleHint hint) {
    // Faces with the same metrics stand in where the design's face is missing.
    static const QHash<QString, QStringList> alike = {
        {QStringLiteral("MS Sans Serif"),
         {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
          QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans")}},
        {QStringLiteral("Arial"),
         {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
          QStringLiteral("Nimbus Sans")}},
        {QStringLiteral("Courier"),
         {QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
          QStringLiteral("Cousine"), QStringLiteral("Nimbus Mono PS")}},
    };
    QFont font(family);
    font.setFamilies(QStringList{family} + alike.value(family));
    font.setStyleHint(hint);
    font.setPixelSize(pixelSize);
    return font;
}

QFont designWindowFont(int pixelSize) {
    return designFont(QStringLiteral("MS Sans Serif"), pixelSize, QFont::SansSerif);
}

double designScale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    const int designHeight = QFontMetrics(designWindowFont()).height();
    const int height = QFontMetrics(designWindowFont(qRound(11 * dpi / 96.0))).height();
    if (height == designHeight || designHeight <= 0)
        return 1.0;
    return static_cast<double>(height) / designHeight;
}

} // namespace kisshex::ui
