#include "widgets.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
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

void HexLinesModel::clear() {
    if (lines_.empty())
        return;
    beginResetModel();
    lines_.clear();
    lines_.shrink_to_fit();
    endResetModel();
}

void HexLinesModel::append(std::vector<std::string>&& lines) {
    if (lines.empty())
        return;
    int first = static_cast<int>(lines_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(lines.size()) - 1);
    if (lines_.empty())
        lines_ = std::move(lines);
    else
        lines_.insert(lines_.end(), std::make_move_iterator(lines.begin()),
                      std::make_move_iterator(lines.end()));
    endInsertRows();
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
