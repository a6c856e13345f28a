// Windows Sockets for the other parts that open sockets of their own (the status page's
// listener): started once for the process, and their errors in the words Linux uses.
#pragma once

#include <string>

namespace kisshex {

/// Starts Windows Sockets once for the process; throws StreamError when it cannot.
void startWindowsSockets();
/// A Windows Sockets or system error code in the words Linux uses where the meaning is the same.
std::string socketErrorText(unsigned long code);

} // namespace kisshex
