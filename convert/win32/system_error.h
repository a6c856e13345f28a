// Windows' error codes into the error table: they are the table's own codes (2 "File not
// found", 3 "Invalid filename", 4 "Too many open files", 5 "File access denied"), every other
// one is "I/O error N" with the system's number (32: a file another program holds without
// sharing, 112: a full disk).
#pragma once

#include "io_error.h"

namespace kisshex {

/// The IoError for a code of GetLastError().
IoError ioErrorFromSystem(unsigned long code);
/// Throws the IoError for GetLastError().
[[noreturn]] void throwLastError();

} // namespace kisshex
