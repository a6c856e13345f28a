// The one place where errors reach the user: every handler runs guarded, and whatever it
// throws is shown in a modal error box, after which the program waits for the next event.
// No exception ever leaves a window procedure.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace kisshex::win32 {

/// The application's title made from its program file: the name without folder and without
/// everything from its first full stop, first letter upper case, the others lower case.
std::wstring applicationTitle(std::wstring_view programPath);

/// The path of the running program.
std::wstring programPath();

/// Shows the error box for `message` (UTF-8; a "." is added as the error box does) and waits
/// for OK.
void ShowException(std::string_view message);

/// Runs a handler; anything it throws goes to the error box.
template <typename Handler> void guarded(Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("");
    }
}

} // namespace kisshex::win32
