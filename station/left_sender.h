// "Send what is left": every frame of a frame log (the capture's own, or one chosen) that a
// server of the station has not taken, sent through the same submission and ledger as
// --submit, on a thread of its own while a capture may go on. Frames a server refused (4xx),
// in this session or before, are passed over for it unless the user asks for them too. What becomes of each
// frame is told to the view as the session's forwarding tells it; progress and counts are read
// by any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "station_settings.h"
#include "station_view.h"
#include "submission.h"

namespace kisshex::station {

class LeftSender {
public:
    /// Starts at once: the frames of `csvPath` to the enabled servers of `settings`, each
    /// server passing over what it refused before unless `refusedToo` says so for it. The view
    /// is told of rows `rowBase` on, where the table has the .csv's first row.
    LeftSender(StationSettings settings, std::string csvPath, std::vector<bool> refusedToo,
               StationView& view, std::int64_t rowBase = 0);
    /// Stops after the request under way, and waits.
    ~LeftSender();

    /// Stops after the request under way.
    void stop();
    bool ended() const { return ended_; }

    struct Progress {
        std::int64_t done = 0;  // frames handled, every server's together
        std::int64_t total = 0; // frames to handle, every server's together
    };
    Progress progress() const;
    /// Per server, once it has had its turn.
    std::vector<submit::SubmitCounts> counts() const;
    /// Why it could not run (a file or a ledger refused), or empty.
    std::string failure() const;

private:
    class Report;
    void run();

    StationSettings settings_;
    std::string csvPath_;
    std::vector<bool> refusedToo_;
    StationView& view_;
    std::int64_t rowBase_;
    std::atomic<bool> stop_{false}, ended_{false};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Progress progress_;
    std::vector<submit::SubmitCounts> counts_;
    std::string failure_;
    std::thread thread_;
};

} // namespace kisshex::station
