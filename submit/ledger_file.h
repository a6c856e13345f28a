// The ledger's file as each system keeps it (posix/, win32/): where it lives by default, how it
// is opened (a regular file only, never waiting on a FIFO or a device), locked for the whole
// run, appended to and synced.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "files.h"

namespace kisshex::submit {

/// The default ledger: $XDG_DATA_HOME/kisshex/submitted.csv (or ~/.local/share/...) on Linux,
/// %LOCALAPPDATA%\kisshex\submitted.csv on Windows. Throws LedgerError when there is no such
/// folder.
std::string defaultLedgerPath();
/// How --help names the default ledger.
std::string_view defaultLedgerShown();

/// Opens the ledger for reading, or for reading and appending. An empty handle when the file
/// is missing and `create` is false; with it, the missing folders and the file are made, the
/// file readable by its owner only. Anything but a regular file is "File access denied".
FileHandle openLedgerFile(const std::string& path, bool append, bool create);

/// Locks the whole file, shared or exclusive, for as long as it is open. When another run holds
/// it, `onWait` is called once, then `keepWaiting` is asked every 50 ms; false when it said no.
/// Throws IoError.
bool lockLedgerFile(FileHandle& file, bool exclusive, const std::function<void()>& onWait,
                    const std::function<bool()>& keepWaiting);

/// The file's size now.
std::uint64_t ledgerFileSize(const FileHandle& file);
/// Writes `text` at the end of the file.
void appendToLedgerFile(FileHandle& file, std::string_view text);
/// Makes the file's entry in its folder last, where the system needs that asked for.
void syncLedgerFolder(const std::string& path);

} // namespace kisshex::submit
