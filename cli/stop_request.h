// The user's request to stop a submission: Ctrl+C, SIGTERM or SIGHUP on Linux; Ctrl+C, Ctrl+Break
// or closing the console on Windows. The first one lets the request in flight finish; a second one
// ends the process at once (the ledger then holds whole lines, or a last line that the next run
// removes). One implementation per system (posix/, win32/).
#pragma once

namespace kisshex::cli {

/// Starts catching the stop requests.
void catchStopRequests();
/// True once a stop was asked for.
bool stopRequested();
/// Sleeps `seconds`; false when a stop request cut the wait short.
bool waitSeconds(int seconds);

} // namespace kisshex::cli
