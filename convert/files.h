// Open files and what a path names: opening inputs, read-backs and outputs with the checks
// every command needs, file identity, and the working directory. One implementation per
// system (posix/, win32/); paths are UTF-8 on both.
//
// An input is a regular file; a FIFO, a device, a socket or a pipe is refused with "File access
// denied" before anything is read from it, and the open never blocks on it. An output may be a
// regular file or a device (/dev/null, /dev/full, NUL), never a FIFO, a socket or a pipe. On
// Windows an input is opened without denying others reading or writing it, a read-back shared
// with readers only. Every failure throws IoError with the system's code for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "native_file.h"

namespace kisshex {

/// A file's identity, so that two spellings of one file compare equal.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

/// The identity of the file `path` names (links followed), or nothing if it cannot be seen.
std::optional<FileId> fileIdOf(const std::string& path);
/// The identity of the file open as `file`, if it is a regular file.
std::optional<FileId> regularFileIdOf(NativeFile file);
/// The identity of the file standard output writes to, if it is a regular file.
std::optional<FileId> standardOutputFileId();

/// True for a path that does not depend on the working directory (or the drive's).
bool isAbsolutePath(std::string_view path);

/// The process's working directory; throws IoError when it has been removed.
std::string currentDir();

/// `path` as it names the same thing from any working directory: a relative path joined to the
/// working directory (nothing: the working directory itself); on Windows a path from the root of
/// the current drive ("\captures") gets that drive. Throws IoError.
std::string absolutePath(const std::string& path);

/// What a file operation is about to do or has done, for tests that change the file system at
/// an exact point of a command.
enum class FileEvent {
    Opening,  // before an input or a read-back is opened
    Creating, // before an output is created
    Read,     // after a read that returned bytes
};
using FileEventHook = std::function<void(FileEvent, const std::string& path)>;
/// Installs a hook that sees every file event of this process; an empty one removes it.
void setFileEventHook(FileEventHook hook);
/// Tells the installed hook about an event.
void fileEvent(FileEvent event, const std::string& path);

/// An open file and the path it was opened by, closed on destruction.
class FileHandle {
public:
    enum class Kind {
        Input,    // a regular file only
        ReadBack, // what a command wrote: anything but a directory, a FIFO or a socket
    };

    FileHandle() = default;
    /// Takes over a file opened elsewhere, closed with this handle.
    explicit FileHandle(NativeFile fd, std::string path = {}) : fd_(fd), path_(std::move(path)) {}
    /// Opens `path` for reading.
    static FileHandle open(const std::string& path, Kind kind);
    /// Creates or empties `path` for writing. The IoError thrown names it (IoError::path()).
    static FileHandle create(const std::string& path);

    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle();

    bool isOpen() const { return fd_ != kNoFile; }
    NativeFile get() const { return fd_; }
    const std::string& path() const { return path_; }
    FileId id() const { return id_; }
    /// The size when the file was opened.
    std::uint64_t size() const { return size_; }

    /// One read at the current position; 0 at the end.
    std::size_t read(void* buf, std::size_t count);
    /// One read at `offset`; 0 at the end.
    std::size_t readAt(void* buf, std::size_t count, std::uint64_t offset);
    /// Writes all of `count` bytes, or throws with what reached the file left there.
    void writeAll(const void* buf, std::size_t count);
    /// Cuts the file to `size` bytes.
    void truncate(std::uint64_t size);
    /// Hands what was written to the disk.
    void sync();
    /// Closes the file and reports a failure of the close.
    void close();

private:
    /// Closes without reporting, for the destructor and a handle that is replaced.
    static void closeQuietly(NativeFile fd) noexcept;

    NativeFile fd_ = kNoFile;
    std::string path_;
    FileId id_;
    std::uint64_t size_ = 0;
};

} // namespace kisshex
