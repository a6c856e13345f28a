// What Help and About tell an X11 window manager and ask it. Only the window manager knows the
// frame it draws around a window, and some take a window's buttons from its type alone. Off X11
// (offscreen, Wayland) nothing is told and nothing is known.
#pragma once

#include <QMargins>
#include <optional>

class QWidget;

namespace kisshex::ui::wm {

/// Asks for a title bar with a close button only, on a window that is not mapped yet.
void askForCloseButtonOnly(QWidget* window);

/// The frame the window manager has put around `window`, or has said it will put around it.
std::optional<QMargins> frameExtents(const QWidget* window);

/// Asks the window manager, before `window` is mapped, which frame it will put around it.
std::optional<QMargins> frameBeforeMapping(QWidget* window);

} // namespace kisshex::ui::wm
