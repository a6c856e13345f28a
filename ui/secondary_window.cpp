#include "secondary_window.h"

#include <QHideEvent>

#include "widgets.h"

namespace kisshex::ui {

SecondaryWindow::SecondaryWindow()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
    // Without a parent a tool window is not kept above the main window; the program still
    // ends when the main window closes.
    setAttribute(Qt::WA_QuitOnClose, false);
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
