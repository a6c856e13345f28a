#include "secondary_window.h"

#include <QHideEvent>

namespace kisshex::ui {

SecondaryWindow::SecondaryWindow()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
    // Without a parent a tool window is not kept above the main window; the program still
    // ends when the main window closes.
    setAttribute(Qt::WA_QuitOnClose, false);
}

QPoint SecondaryWindow::centredOn(const QRect& main, const QSize& outer) {
    int left = main.left() + (main.width() - outer.width()) / 2;
    int top = main.top() + (main.height() - outer.height()) / 2;
    return QPoint(left < 0 ? 0 : left, top < 0 ? 0 : top);
}

void SecondaryWindow::showFrom(const QWidget* mainWindow) {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    if (!placed_) {
        move(centredOn(mainWindow->frameGeometry(), frameGeometry().size()));
        placed_ = true;
    } else {
        move(lastPos_);
    }
    show();
    raise();
    activateWindow();
}

void SecondaryWindow::hideEvent(QHideEvent* event) {
    if (!event->spontaneous())
        lastPos_ = pos();
    QWidget::hideEvent(event);
}

} // namespace kisshex::ui
