// The words a station window shows besides the frame table's cells, the same in both windows:
// the caption, the link, the counters of the status line, the question that Stop and closing
// ask while frames wait for a server, and how "Send what is left" goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "left_sender.h"
#include "station_session.h"

namespace kisshex::station {

/// "Kisshex Station", and " - NAME" while the capture whose frame log is `csvPath` runs.
std::string stationCaption(const std::string& csvPath);

/// The link's state in words; "not started" before a capture. A clock not synchronised is
/// said after it.
std::string linkText(const LinkState& link);

/// What the station says when the system clock is found not synchronised, and when it is again.
std::string clockNotSynchronisedText();
std::string clockSynchronisedText();

/// A service's state in one line, as `systemctl status` shows it: "connected to
/// 127.0.0.1:8001; 57 frames; db.satnogs.org: 57 sent, 0 waiting".
std::string serviceStatusText(const LinkState& link, const CaptureCounts& capture,
                              const std::vector<ServerCounts>& servers,
                              const std::vector<std::string>& urls, bool dryRun);

/// The status line: the capture's frames, bytes and reconnections, then per server what
/// became of its frames, how many wait and whether it answers.
std::string countersText(const CaptureCounts& capture, const std::vector<ServerCounts>& servers,
                         const std::vector<std::string>& urls, bool dryRun);

/// The frames that wait, every server's together.
std::int64_t framesWaiting(const std::vector<std::int64_t>& pending);

/// What Stop and closing ask while frames wait: to wait for them, at most `timeout`, or to
/// leave them in the frame log for later.
std::string stopQuestion(const std::vector<std::int64_t>& pending,
                         const std::vector<std::string>& urls, const std::string& csvPath,
                         std::chrono::milliseconds timeout);
/// While the window waits for them: the count falling.
std::string waitingText(const std::vector<std::int64_t>& pending,
                        const std::vector<std::string>& urls);

/// "sending what is left: 12 of 40".
std::string leftProgressText(const LeftSender::Progress& progress);
/// A line per server that has had its turn, as the log shows it.
std::vector<std::string> leftSummary(const std::vector<std::string>& urls,
                                     const std::vector<submit::SubmitCounts>& counts, bool dryRun);

} // namespace kisshex::station
