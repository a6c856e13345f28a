// Main window: the path box, the status line, the frames, HEX and text views, the menu and
// the two switches. Its command handlers run the commands; the window only carries out their
// view operations on its controls.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "dialogs.h"
#include "view_ops.h"

class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPlainTextEdit;

namespace kisshex::ui {

class ClickLabel;
class HexLinesModel;
class TForm2;
class TForm3;

class TForm1 : public QMainWindow, public ViewOps {
public:
    TForm1();
    ~TForm1() override;

    /// The windows the " About" and " Help" commands show.
    void setSecondaryWindows(TForm2* about, TForm3* help);
    void setOpenDialog(std::unique_ptr<TOpenDialog> dialog) { OpenDialog2 = std::move(dialog); }
    void setFontDialog(std::unique_ptr<TFontDialog> dialog) { FontDialog1 = std::move(dialog); }

    const CommandState& state() const { return state_; }

    // Menu.
    QMenu* File1;
    QAction* OpenKSSfile1;
    QAction* txtTOhex;
    QAction* help;
    QAction* About1;

    // Controls.
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLabel* Label2;
    ClickLabel* Label1;
    QPlainTextEdit* Memo1;
    QLabel* Label3;
    QListView* ListBox1;
    HexLinesModel* hexLines;
    QLabel* Label5;
    ClickLabel* Label6;
    QPlainTextEdit* Memo2;
    std::unique_ptr<TOpenDialog> OpenDialog2;
    std::unique_ptr<TFontDialog> FontDialog1;

    // Handlers.
    void FormShow();
    void OpenKSSfile1Click();
    void txtTOhexClick();
    void helpClick();
    void About1Click();
    void Label1Click();
    void Label6Click();
    void ListBox1Click();

    // View operations.
    std::optional<std::string> runOpenDialog(std::string_view filter) override;
    void setPathBox(std::string_view path) override;
    void setStatusLine(std::string_view text) override;
    void clearFramesView() override;
    void appendFrameLine(std::string_view line) override;
    void setFramesViewHeight(int pixels) override;
    void clearHexView() override;
    void appendHexLine(std::string_view line) override;
    void clearTextView() override;
    void appendText(std::string_view text) override;
    void repaint() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void createMenu();
    void createControls();
    void placeOnScreen();
    void runCommand(void (*command)(ViewOps&, CommandState&));
    void flushViews();
    int scaled(int designPixels) const;

    CommandState state_;
    double scale_ = 1.0;
    bool shown_ = false;
    TForm2* Form2 = nullptr;
    TForm3* Form3 = nullptr;

    // What the running command appends, handed to the controls in one go.
    std::string pendingFrames_;
    bool framesPending_ = false;
    std::vector<std::string> pendingHex_;
    std::string pendingText_;
};

} // namespace kisshex::ui
