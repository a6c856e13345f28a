#include "Unit2.h"

#include <QDesktopServices>
#include <QUrl>

#include "branding.h"
#include "widgets.h"

namespace kisshex::ui {

namespace {

// Outer size of the window, frame included.
constexpr int kOuterWidth = 369;
constexpr int kOuterHeight = 183;

} // namespace

TForm2::TForm2() {
    // Not scaled with the system's text size: these are plain pixels.
    setWindowTitle(QStringLiteral(" About"));
    setOuterSize(QSize(kOuterWidth, kOuterHeight));
    setFont(designWindowFont());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    Panel1 = new BevelPanel(this);
    Panel1->setGeometry(16, 16, 321, 113);
    // A child takes its parent's background role unless given one, and the window's is the
    // button face's; the texts' colour follows from the panel's role.
    Panel1->setBackgroundRole(QPalette::Window);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(white);
    Panel1->setAutoFillBackground(true);

    StaticText1 = new QLabel(QString::fromLatin1(kAuthorCredit), Panel1);
    StaticText1->move(88, 32);
    StaticText1->adjustSize();

    StaticText2 = new ClickLabel(QString::fromLatin1(kWebAddress), Panel1);
    QFont link = designWindowFont();
    link.setUnderline(true);
    StaticText2->setFont(link);
    QPalette blue = StaticText2->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    StaticText2->setPalette(blue);
    StaticText2->setCursor(Qt::PointingHandCursor);
    StaticText2->move(96, 64);
    StaticText2->adjustSize();
    connect(StaticText2, &ClickLabel::clicked, this, [this] { StaticText2Click(); });

    openAddress = [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); };
}

void TForm2::StaticText2Click() {
    openAddress(StaticText2->text());
}

} // namespace kisshex::ui
