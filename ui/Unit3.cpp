/*
 * Builds a fixed-size window around one text control and fills that text again whenever the
 * program shows the window. The constructor lays everything out once, showEvent calls FormShow
 * before the base class handles the event, and focusNextPrevChild keeps Tab out of the text.
 */
#include "Unit3.h"

#include <QPlainTextEdit>
#include <QShowEvent>

#include "branding.h"
#include "widgets.h"

namespace kisshex::ui {

TForm3::TForm3() {
    const double scale = designScale();
    // Each design measure is scaled and rounded separately: at 1.25 the width 591 gives 738.75, so
    // 739 pixels.
    auto s = [scale](int v) { return qRound(v * scale); };
    setWindowTitle(QStringLiteral(" Help"));
    setFixedSize(s(591), s(170));
    setFont(designWindowFont(s(11)));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    Memo1 = new QPlainTextEdit(QStringLiteral("Memo1"), this);
    Memo1->setGeometry(s(8), s(8), s(569), s(145));
    Memo1->setFont(designFont(QStringLiteral("Arial"), s(11), QFont::SansSerif));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setTabChangesFocus(true);
}

void TForm3::FormShow() {
    const QStringList lines = {
        QString(),
        QStringLiteral("   Converte arquivos .kss (do AGWonlineKissplus do Velmar) "),
        QStringLiteral("   ou arquivos  .txt (do kiss2hex de Ostrid)"),
        QStringLiteral("   em arquivos .hex para upload no sevidor do Tavilo."),
        QString(),
        QString(),
        QString::fromLatin1("   Obs. : este \xE9 um programa experimental.") +
            QString(17, QLatin1Char(' ')) + QLatin1String(kHelpSignOff),
        QString(),
    };
    // Replaces the whole content, so anything typed into the text is gone at the next showing.
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
}

void TForm3::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, as on restoring a minimised window, and
    // leave the text alone.
    if (!event->spontaneous())
        FormShow();
    SecondaryWindow::showEvent(event);
}

bool TForm3::focusNextPrevChild(bool next) {
    // Tab is the window's, never the text's, even with nowhere else to go.
    QWidget::focusNextPrevChild(next);
    return true;
}

} // namespace kisshex::ui
