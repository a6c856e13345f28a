// The view operations the commands work through. The main window implements them on its
// controls, the command line on the terminal, the tests with a recorder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kisshex {

class ViewOps {
public:
    virtual ~ViewOps() = default;

    /// Runs the open-file dialog with a filter such as "Kiss files (*.kss)|*.KSS"; the chosen
    /// full path, or nothing when the user cancels.
    virtual std::optional<std::string> runOpenDialog(std::string_view filter) = 0;

    virtual void setPathBox(std::string_view path) = 0;
    virtual void setStatusLine(std::string_view text) = 0;

    virtual void clearFramesView() = 0;
    virtual void appendFrameLine(std::string_view line) = 0;
    /// Appends the frame line of a frame's stored bytes: a byte group per byte. A view may keep
    /// the bytes and make the text when it shows them.
    virtual void appendFrame(std::string_view stored);
    virtual void setFramesViewHeight(int pixels) = 0;

    virtual void clearHexView() = 0;
    virtual void appendHexLine(std::string_view line) = 0;

    virtual void clearTextView() = 0;
    /// Adds `text` at the end of the text view's content. `text` never holds a NUL.
    virtual void appendText(std::string_view text) = 0;
    /// False when nothing will ever look at the text view, which spares decoding for it.
    virtual bool showsText() const { return true; }

    /// Paints the main window at once, without waiting for the event loop.
    virtual void repaint() = 0;
};

} // namespace kisshex
