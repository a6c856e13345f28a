// Help and About: tool windows with a close button only, that do not block the main window and
// do not stay above it. The first show centres them on the main window by the outer sizes of
// both, frames included. Only the window manager knows a frame: the window is placed by its
// answer before it is mapped, and again once it has been framed. Later shows put them where they
// were last hidden. Closing one only hides it.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace kisshex::ui {

class SecondaryWindow : public QWidget {
public:
    SecondaryWindow();

    /// Shows the window, or brings it to the front and activates it when it is shown already.
    void showFrom(const QWidget* mainWindow);

protected:
    /// From the first show on, `outer` is the window's size with its frame; until then it is the
    /// size of the inside.
    void setOuterSize(QSize outer);

    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeFirst(const QMargins& frame);

    const QWidget* mainWindow_ = nullptr;
    bool placed_ = false;
    bool framing_ = false; // shown for the first time and not framed yet
    QRect lastGeometry_;   // inside, where it was last hidden
    QSize outerSize_;
};

} // namespace kisshex::ui
