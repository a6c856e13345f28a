// The folder a live capture writes its files to, as each system gives it (posix/, win32/): the
// files created only where their names are free, opened for appending, cut back and handed to
// the disk, and the folder or a file seen to be removed while the capture runs. Names are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files.h"

namespace kisshex {

class CaptureFolder {
public:
    /// Opens the folder `dir` and checks that files can be made in it; throws IoError (its
    /// message without the path).
    explicit CaptureFolder(const std::string& dir);

    /// Creates `name` in the folder, empty, for appending; nothing when the name is taken.
    /// Throws IoError.
    std::optional<FileHandle> createNew(const std::string& name);
    /// Removes `name`, which the capture made; throws IoError (its message without the path).
    void remove(const std::string& name);
    /// The same where nothing more can be done about a failure (cleaning up after another).
    void removeQuietly(const std::string& name) noexcept;
    /// Hands the folder's new names to the disk, where the system can.
    void sync() noexcept;
    /// True once the folder itself has been removed.
    bool removed() const;
    /// The folder as given.
    const std::string& path() const { return dir_; }

    /// True once the file open as `file` has been removed.
    static bool removed(const FileHandle& file);
    /// Cuts a file opened by createNew() back to `size` bytes; appends go on from there.
    static void cutBack(FileHandle& file, std::uint64_t size) noexcept;
    /// Hands a file's data to the disk; throws IoError.
    static void syncData(FileHandle& file);

private:
    std::string dir_;
    FileHandle handle_;
};

} // namespace kisshex
