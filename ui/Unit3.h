// Help window.
#pragma once

#include "secondary_window.h"

class QPlainTextEdit;

namespace kisshex::ui {

class TForm3 : public SecondaryWindow {
public:
    TForm3();

    QPlainTextEdit* Memo1;

    /// Rebuilds the help text; runs each time the window goes from hidden to shown.
    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;
};

} // namespace kisshex::ui
