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
#include "widgets.h"

class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPlainTextEdit;
class QTimer;

namespace kisshex::ui {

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
    /// True while the frames or text view is still taking in what the last command produced.
    bool isFilling() const;
    /// Puts the rest of what the last command produced into the views now.
    void finishFilling();

    /// Converts `path` exactly as if it had been chosen in the open-file dialog: the TXT
    /// command for a name ending in ".txt" in any case, the KSS command for any other.
    void openFile(const QString& path);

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
    void setPathBox(std::string_view path) override;
    void setStatusLine(std::string_view text) override;
    void clearFramesView() override;
    void appendFrameLine(std::string_view line) override;
    void appendFrame(std::string_view stored) override;
    void framesViewAtNormalHeight() override;
    void clearHexView() override;
    void appendHexLine(std::string_view line) override;
    void clearTextView() override;
    void appendText(std::string_view text) override;
    void backToStartFolder() override;
    void paintNow() override;

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createMenu();
    void createControls();
    void placeOnScreen();
    /// Runs the open-file dialog; the chosen path, or nothing when the user cancels.
    std::optional<std::string> chooseFile(const FileFilter& filter);
    void runCommand(void (*command)(ViewOps&, CommandState&, const std::string&),
                    const std::string& path);
    void flushViews();
    void openDropped();
    void fillStep();
    int scaled(int designPixels) const;

    CommandState state_;
    double scale_ = 1.0;
    bool shown_ = false;
    TForm2* Form2 = nullptr;
    TForm3* Form3 = nullptr;

    // What a command appends reaches the controls when it ends; the two edits then fill a
    // slice per turn of the event loop.
    PendingLines pendingFrames_;
    ViewLines pendingHex_;
    PendingText pendingText_;
    QTimer* fillTimer_;

    QStringList dropped_; // files dropped on the window, converted once the drop has returned
};

} // namespace kisshex::ui
