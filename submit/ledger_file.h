// The ledger's file as each system keeps it (posix/, win32/): where it lives by default, how it
// is opened (a regular file only, never waiting on a FIFO or a device), its two kinds of lock,
// appended to and synced.
//
// The lines' lock guards reading and appending lines; it is held briefly (an older kisshex held
// it for a whole run, so waiting for it is waiting for that run). A server's turn is a lock on
// one byte of a range far past any real file's end, a slot chosen by the server's name: held by
// one run at a time, across processes, and apart from the lines' lock. Each is held by the open
// file, so that threads sharing it must keep out of each other's slots themselves.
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

/// Takes the lines' lock, shared or exclusive. When another run holds it, `onWait` is called
/// once, then `keepWaiting` is asked every few milliseconds; false when it said no. Throws
/// IoError.
bool lockLedgerLines(FileHandle& file, bool exclusive, const std::function<void()>& onWait,
                     const std::function<bool()>& keepWaiting);
void unlockLedgerLines(FileHandle& file) noexcept;

/// The number of servers' slots.
inline constexpr std::uint64_t kLedgerSlots = std::uint64_t{1} << 20;
/// Takes slot `slot` (below kLedgerSlots) for this open file, waiting as lockLedgerLines does.
bool lockLedgerSlot(FileHandle& file, std::uint64_t slot, const std::function<void()>& onWait,
                    const std::function<bool()>& keepWaiting);
void unlockLedgerSlot(FileHandle& file, std::uint64_t slot) noexcept;

/// The file's size now.
std::uint64_t ledgerFileSize(const FileHandle& file);
/// Writes `text` at the end of the file.
void appendToLedgerFile(FileHandle& file, std::string_view text);
/// Makes the file's entry in its folder last, where the system needs that asked for.
void syncLedgerFolder(const std::string& path);

} // namespace kisshex::submit
