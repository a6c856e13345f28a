#include "capture_sets.h"

#include <cerrno>

namespace kisshex {

namespace {

// Days since 1970 of a UTC time.
std::int64_t utcDay(const timespec& t) {
    constexpr std::int64_t kDay = 86400;
    const std::int64_t s = t.tv_sec;
    return s >= 0 ? s / kDay : (s - kDay + 1) / kDay;
}

std::chrono::milliseconds between(const timespec& from, const timespec& to) {
    return std::chrono::milliseconds(millisOf(to) - millisOf(from));
}

// Two sets that would start in one second (another capture in the folder, a clock set back):
// the later one gets a number.
constexpr int kMostTries = 9;

} // namespace

CaptureSets::CaptureSets(std::unique_ptr<LiveFiles> first, std::string dir, std::string prefix,
                         std::chrono::seconds after, Switched switched)
    : current_(std::move(first)), dir_(std::move(dir)), prefix_(std::move(prefix)), after_(after),
      switched_(std::move(switched)) {}

std::string CaptureSets::nameAt(const std::string& prefix, std::time_t t) {
    return (prefix.empty() ? "" : prefix + "_") + captureNameAt(t);
}

bool CaptureSets::splitsAt(const timespec& arrived) const {
    // An empty set takes the frame; a timestamp frame and the data frame it dates stay together.
    if (after_.count() <= 0 || current_->kssFrames() == 0 || current_->timestampWaiting())
        return false;
    return between(last_, arrived) >= after_ || utcDay(arrived) != utcDay(first_);
}

void CaptureSets::switchAt(const timespec& arrived) {
    // The set that ends is whole on the disk before the next one starts.
    current_->close();
    std::unique_ptr<LiveFiles> next;
    const std::string name = nameAt(prefix_, arrived.tv_sec);
    for (int n = 1; !next; ++n) {
        try {
            next =
                std::make_unique<LiveFiles>(dir_, n == 1 ? name : name + "-" + std::to_string(n));
        } catch (const IoError& e) {
            if (e.code() != EEXIST || n == kMostTries)
                throw;
        }
    }
    framesBefore_ += current_->frames();
    kssBefore_ += current_->kssFrames();
    ++sets_;
    std::unique_ptr<LiveFiles> ended = std::exchange(current_, std::move(next));
    if (switched_)
        switched_(*ended, *current_);
}

void CaptureSets::append(const LiveFrame& frame, const timespec& arrived) {
    if (splitsAt(arrived))
        switchAt(arrived);
    const bool starts = current_->kssFrames() == 0;
    current_->append(frame, arrived);
    if (starts)
        first_ = arrived;
    last_ = arrived;
}

void CaptureSets::forgetTimestamp() {
    current_->forgetTimestamp();
}

} // namespace kisshex
