#include "secondary_window.h"

#include <QHideEvent>
#include <QWindow>

#include "widgets.h"
#include "window_manager.h"

namespace kisshex::ui {

namespace {

// The window manager's word on a frame wins over Qt's, which can lag behind it.
QMargins frameOf(const QWidget* window) {
    if (auto frame = wm::frameExtents(window))
        return *frame;
    const QRect inside = window->geometry();
    const QRect outer = window->frameGeometry();
    return QMargins(inside.left() - outer.left(), inside.top() - outer.top(),
                    outer.right() - inside.right(), outer.bottom() - inside.bottom());
}

} // namespace

SecondaryWindow::SecondaryWindow()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
    // Without a parent a tool window is not kept above the main window; the program still
    // ends when the main window closes.
    setAttribute(Qt::WA_QuitOnClose, false);
}

void SecondaryWindow::setOuterSize(QSize outer) {
    outerSize_ = outer;
    resize(outer);
}

void SecondaryWindow::showFrom(const QWidget* mainWindow) {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    if (!placed_) {
        placed_ = true;
        mainWindow_ = mainWindow;
        winId(); // the window manager is told and asked about a window that exists
        wm::askForCloseButtonOnly(this);
        windowHandle()->installEventFilter(this);
        // Where the window manager cannot tell, its frame is taken to be the main window's.
        placeFirst(wm::frameBeforeMapping(this).value_or(frameOf(mainWindow)));
        framing_ = true;
    } else {
        setGeometry(lastGeometry_);
    }
    show();
    raise();
    activateWindow();
}

void SecondaryWindow::placeFirst(const QMargins& frame) {
    const QSize inside = outerSize_.isValid() ? outerSize_.shrunkBy(frame) : size();
    const QRect main = mainWindow_->geometry().marginsAdded(frameOf(mainWindow_));
    const QPoint outerAt = centredOn(main, inside.grownBy(frame));
    // The inside is placed, not the frame, so that no guess of Qt's about frames comes in.
    setGeometry(QRect(outerAt + QPoint(frame.left(), frame.top()), inside));
}

bool SecondaryWindow::eventFilter(QObject* watched, QEvent* event) {
    if (framing_ && watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        framing_ = false;
        placeFirst(frameOf(this));
    }
    return QWidget::eventFilter(watched, event);
}

void SecondaryWindow::hideEvent(QHideEvent* event) {
    if (!event->spontaneous())
        lastGeometry_ = geometry();
    QWidget::hideEvent(event);
}

} // namespace kisshex::ui
