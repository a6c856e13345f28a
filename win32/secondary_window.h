// Help and About: tool windows with a close button only, that do not block the main window and
// do not stay above it (they have no owner). The first show centres them on the main window by
// the outer sizes of both; later shows put them where they were last hidden. Closing one only
// hides it.
#pragma once

#include "controls.h"

namespace kisshex::win32 {

class SecondaryWindow : public Form {
public:
    /// Shows the window, or brings it to the front and activates it when it is shown already.
    void showFrom(HWND mainWindow);

protected:
    LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam) override;
    /// Runs each time the window goes from hidden to shown, before it is drawn.
    virtual void becomingVisible() {}

private:
    bool placed_ = false;
};

} // namespace kisshex::win32
