#include "system_error.h"

#include <windows.h>

namespace kisshex {

IoError ioErrorFromSystem(unsigned long code) {
    const int n = static_cast<int>(code);
    switch (n) {
    case kFileNotFound:
    case kInvalidFilename:
    case kTooManyOpenFiles:
    case kAccessDenied:
        return IoError(n);
    default:
        // The table's other entries (100, 101, 106) are the runtime's own, not the system's.
        return IoError(n, "I/O error " + std::to_string(n));
    }
}

void throwLastError() {
    throw ioErrorFromSystem(::GetLastError());
}

} // namespace kisshex
