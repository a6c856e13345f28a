// The view operations the commands work through. The main window carries them out on its
// controls, the command line on the terminal, the tests with a recorder. Where a command needs a
// step of the window's own in its middle, it asks for it by meaning; the window knows the pixels
// and the folders.
#pragma once

#include <string_view>

namespace kisshex {

class ViewOps {
public:
    virtual ~ViewOps() = default;

    virtual void setPathBox(std::string_view path) = 0;
    virtual void setStatusLine(std::string_view text) = 0;

    virtual void clearFramesView() = 0;
    virtual void appendFrameLine(std::string_view line) = 0;
    /// Appends the frame line of a frame's escaped bytes: a byte group per byte. A view may keep
    /// the bytes and make the text when it shows them.
    virtual void appendFrame(std::string_view escaped);
    /// The frames view takes its normal height again (the resize switch may have made it tall).
    virtual void framesViewAtNormalHeight() = 0;

    virtual void clearHexView() = 0;
    virtual void appendHexLine(std::string_view line) = 0;

    virtual void clearTextView() = 0;
    /// Adds `text` at the end of the text view's content. `text` never holds a NUL.
    virtual void appendText(std::string_view text) = 0;
    /// False when nothing will ever look at the text view, which spares decoding for it.
    virtual bool showsText() const { return true; }

    /// The working directory goes back to the start folder, where the window's open-file dialog
    /// had moved it. Its outcome is not looked at.
    virtual void backToStartFolder() = 0;
    /// Paints the main window at once, without waiting for the event loop.
    virtual void paintNow() = 0;
};

} // namespace kisshex
