// About window.
#pragma once

#include <QString>
#include <functional>

#include "secondary_window.h"

class QLabel;

namespace kisshex::ui {

class BevelPanel;
class ClickLabel;

class TForm2 : public SecondaryWindow {
public:
    TForm2();

    BevelPanel* Panel1;
    QLabel* StaticText1;
    ClickLabel* StaticText2;

    /// Opens a web address with the desktop's default handler; its answer is not looked at.
    std::function<void(const QString& address)> openAddress;

    void StaticText2Click();
};

} // namespace kisshex::ui
