// Help window.
#pragma once

#include "secondary_window.h"

namespace kisshex::win32 {

class TForm3 : public SecondaryWindow {
public:
    /// Creates the window from its design, hidden.
    TForm3();

    HWND Memo1;

    /// Rebuilds the help text; runs each time the window goes from hidden to shown.
    void FormShow();

protected:
    void becomingVisible() override { FormShow(); }

private:
    FontHandle arial_;
};

} // namespace kisshex::win32
