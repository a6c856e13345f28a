// About window.
#pragma once

#include <functional>
#include <string>

#include "secondary_window.h"

namespace kisshex::win32 {

class TForm2 : public SecondaryWindow {
public:
    /// Creates the window from its design, hidden.
    TForm2();

    HWND Panel1;
    HWND StaticText1;
    HWND StaticText2;

    /// Opens a web address with the shell's default handler; its answer is not looked at.
    std::function<void(const std::string& address)> openAddress;

    void StaticText2Click();

protected:
    LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    enum ControlId : int { idStaticText1 = 1, idStaticText2 };

    FontHandle link_;
};

} // namespace kisshex::win32
