// The one error type of file operations: a code and the message the runtime's table gives it
// (2 "File not found", 5 "File access denied", 100 "Read beyond end of file", any other code
// "I/O error N"), and how the system's errno values map onto it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kisshex {

inline constexpr int kFileNotFound = 2;
inline constexpr int kInvalidFilename = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kReadBeyondEnd = 100;
inline constexpr int kDiskFull = 101;
inline constexpr int kInvalidNumericInput = 106;

/// The message the runtime gives for an I/O error code.
std::string ioMessage(int code);

class IoError : public std::runtime_error {
public:
    explicit IoError(int code) : IoError(code, ioMessage(code)) {}
    IoError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }
    /// The file that could not be made, where a file service knows it; the message stays the
    /// runtime's, as the error box shows it.
    const std::string& path() const noexcept { return path_; }
    IoError withPath(std::string path) const {
        IoError e = *this;
        e.path_ = std::move(path);
        return e;
    }

private:
    int code_;
    std::string path_;
};

/// The IoError for errno value `err`: the table's message where the meaning is the same,
/// "I/O error N" with the system's number otherwise.
IoError ioErrorFromErrno(int err);
/// Throws ioErrorFromErrno(err).
[[noreturn]] void throwErrno(int err);

/// The error box's text for a message: a "." is added unless the message is empty or ends in
/// a character that sorts at or before ".".
std::string errorBoxText(std::string_view message);

} // namespace kisshex
