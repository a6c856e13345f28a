// What of a server's answer and of the server's URL may reach a message.
//
// A server's text (a Location, the start of a body) is shown with every control character
// escaped, so that a hostile server cannot retitle, recolour or clear the terminal: C0 controls,
// DEL and C1 controls, as raw bytes or in UTF-8, and bytes that are not UTF-8. A URL is shown
// as server_url.h says.
#pragma once

#include <string>
#include <string_view>

#include "server_url.h"

namespace kisshex::submit {

/// `text` with a backslash doubled, tab, LF and CR as \t \n \r, other C0 controls and DEL as
/// \xNN, C1 controls in UTF-8 as \u0080 to \u009F, and each byte outside valid UTF-8 as \xNN.
std::string escapedText(std::string_view text);

/// `text` without the blanks and line ends around it, as a header's value or the start of a body
/// is shown.
std::string_view trimmed(std::string_view text);

} // namespace kisshex::submit
