#include "io_error.h"

#include <cerrno>

namespace kisshex {

std::string ioMessage(int code) {
    switch (code) {
    case kFileNotFound:
        return "File not found";
    case kInvalidFilename:
        return "Invalid filename";
    case kTooManyOpenFiles:
        return "Too many open files";
    case kAccessDenied:
        return "File access denied";
    case kReadBeyondEnd:
        return "Read beyond end of file";
    case kDiskFull:
        return "Disk full";
    case kInvalidNumericInput:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(code);
    }
}

namespace {

// The runtime's code for an errno value that means the same thing, or 0.
int mappedCode(int err) {
    switch (err) {
    case ENOENT:
        return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EILSEQ:
        return kInvalidFilename;
    case EMFILE:
    case ENFILE:
        return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: // a directory where a file is wanted is refused like a protected file
        return kAccessDenied;
    default:
        return 0;
    }
}

} // namespace

IoError ioErrorFromErrno(int err) {
    // An unmapped errno keeps its number even where it equals a code of the table (EIO is 5).
    if (int code = mappedCode(err))
        return IoError(code);
    return IoError(err, "I/O error " + std::to_string(err));
}

void throwErrno(int err) {
    throw ioErrorFromErrno(err);
}

std::string errorBoxText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        text += '.';
    return text;
}

} // namespace kisshex
