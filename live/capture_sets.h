// A capture's files, one set after the other: after a silence of `after`, the next frame starts
// a new set of the three files (LiveFiles) named by its own UTC time, and a set with frames
// ends at 00:00 UTC too, so that one set holds one pass and a capture that runs for months never
// closes its link for its files. The first set is the one claimed at the start; every later one
// is made with the frame that starts it, so none is left empty. A frame goes whole to the set
// its arrival picks, a timestamp frame before it with it: frames that arrive meanwhile wait in
// the source. Without `after` there is one set, as a capture always had.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "live_files.h"

namespace kisshex {

class CaptureSets : public CaptureFiles {
public:
    /// Told after a switch: the set that ended (closed whole) and the one that starts.
    using Switched = std::function<void(const LiveFiles& ended, LiveFiles& started)>;

    /// `first` is the set claimed at the start in `dir`; later sets are named `prefix` (with an
    /// underscore after it when not empty) and their first frame's UTC time. `after` of 0: one
    /// set for the whole capture.
    CaptureSets(std::unique_ptr<LiveFiles> first, std::string dir, std::string prefix,
                std::chrono::seconds after, Switched switched = {});

    void append(const LiveFrame& frame, const timespec& arrived) override;
    void forgetTimestamp() override;
    std::uint64_t frames() const override { return framesBefore_ + current_->frames(); }
    /// Every frame in the .KSS files.
    std::uint64_t kssFrames() const { return kssBefore_ + current_->kssFrames(); }
    /// The sets made so far, the first one included.
    std::uint64_t sets() const { return sets_; }

    /// The set frames go to now.
    LiveFiles& current() { return *current_; }
    const LiveFiles& current() const { return *current_; }
    /// Closes the set of now, as LiveFiles::close does.
    void close() { current_->close(); }

    /// The name of a set started at `t` after the prefix: "2026-12-16_172301".
    static std::string nameAt(const std::string& prefix, std::time_t t);

private:
    bool splitsAt(const timespec& arrived) const;
    void switchAt(const timespec& arrived);

    std::unique_ptr<LiveFiles> current_;
    std::string dir_, prefix_;
    std::chrono::seconds after_;
    Switched switched_;
    std::uint64_t framesBefore_ = 0, kssBefore_ = 0, sets_ = 1;
    timespec first_{}, last_{}; // the arrivals of the set's first frame and of the last frame
};

} // namespace kisshex
