// Help and About: tool windows that do not block the main window and do not stay above it.
// The first show centres them on the main window; later shows put them where they were last
// hidden. Closing one only hides it.
#pragma once

#include <QPoint>
#include <QWidget>

namespace kisshex::ui {

class SecondaryWindow : public QWidget {
public:
    SecondaryWindow();

    /// Shows the window, or brings it to the front and activates it when it is shown already.
    void showFrom(const QWidget* mainWindow);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    bool placed_ = false;
    QPoint lastPos_;
};

} // namespace kisshex::ui
