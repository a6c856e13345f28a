// Main window of Windows' own controls: the path box, the status line, the frames, HEX and
// text views, the menu and the two switches. Its command handlers run the commands; the window
// only carries out their view operations on its controls.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "controls.h"
#include "dialogs.h"
#include "view_ops.h"

namespace kisshex::win32 {

class TForm2;
class TForm3;

class TForm1 : public Form, public ViewOps {
public:
    /// Creates the window from its design, hidden.
    TForm1();
    ~TForm1() override;

    /// The windows the " About" and " Help" commands show.
    void setSecondaryWindows(TForm2* about, TForm3* help);
    void setOpenDialog(std::unique_ptr<TOpenDialog> dialog) { OpenDialog2 = std::move(dialog); }
    void setFontDialog(std::unique_ptr<TFontDialog> dialog) { FontDialog1 = std::move(dialog); }
    /// Closing the window ends the message loop; tests that close it keep theirs.
    void setQuitOnClose(bool quit) { quitOnClose_ = quit; }

    const CommandState& state() const { return state_; }
    /// The HEX view's lines, as it draws them.
    const std::vector<std::string>& hexViewLines() const { return hexLines_; }

    /// Shows the window the first time: FormShow runs, then it is centred and drawn.
    void Show(int showCommand);

    /// Converts `path` (UTF-8) exactly as if it had been chosen in the open-file dialog: the TXT
    /// command for a name ending in ".txt" in any case, the KSS command for any other.
    void openFile(const std::string& path);

    // Menu.
    HMENU MainMenu1 = nullptr;
    HMENU File1 = nullptr;
    enum MenuItem : int { OpenKSSfile1 = 101, txtTOhex, help, About1 };

    // Controls.
    HWND Edit1, Edit2, Label2, Label1, Memo1, Label3, ListBox1, Label5, Label6, Memo2;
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
    /// Files dropped from Explorer; they convert once the drop has returned.
    void FormDropFiles(HDROP drop);

    // View operations.
    void setPathBox(std::string_view path) override;
    void setStatusLine(std::string_view text) override;
    void clearFramesView() override;
    void appendFrameLine(std::string_view line) override;
    void framesViewAtNormalHeight() override;
    void clearHexView() override;
    void appendHexLine(std::string_view line) override;
    void clearTextView() override;
    void appendText(std::string_view text) override;
    void backToStartFolder() override;
    void paintNow() override;

protected:
    LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    enum ControlId : int { idLabel1 = 201, idLabel6, idListBox1, idMemo1, idMemo2 };

    void createMenu();
    void createControls();
    void placeOnScreen();
    std::optional<std::string> chooseFile(const FileFilter& filter);
    void runCommand(void (*command)(ViewOps&, CommandState&, const std::string&),
                    const std::string& path);
    void flushViews();
    void openDropped();
    void drawHexLine(const DRAWITEMSTRUCT& item);
    LRESULT colourOf(HDC dc, HWND control);

    CommandState state_;
    bool shown_ = false;
    bool quitOnClose_ = true;
    TForm2* Form2 = nullptr;
    TForm3* Form3 = nullptr;

    FontHandle courier11_, courier12_, memo2Font_;
    COLORREF memo2Color_;

    // What a command appends reaches the controls when it ends, or when it repaints: one
    // update of an edit control instead of one per line.
    std::string pendingFrames_;
    bool framesStarted_ = false; // a line has gone in, so the next one starts with a break
    std::string pendingText_;
    std::vector<std::string> hexLines_;

    std::vector<std::string> dropped_; // converted once the drop has returned
};

} // namespace kisshex::win32
