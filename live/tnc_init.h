// The words a hardware TNC needs to enter KISS mode (--tnc-init TEXT), sent once its serial line
// is open. A TNC's manual gives them with control characters ("KISS ON\rRESTART\r", "\x1b@K\r"),
// so the text takes the escapes \r (CR), \n (LF), \xNN (the byte of two hex digits, either case)
// and \\ (a backslash); every other byte stands for itself. Any other byte after a backslash, a
// backslash at the end and \x without two hex digits are mistakes, never passed on as typed.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kisshex {

/// A mistake in a --tnc-init text; the message names the position (from 1) of its backslash.
class TncInitError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

/// The bytes `text` stands for; throws TncInitError.
std::string tncInitBytes(std::string_view text);

} // namespace kisshex
