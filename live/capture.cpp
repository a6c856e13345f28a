#include "capture.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace kisshex {

namespace {

constexpr std::size_t kReadSize = 64 * 1024;

// The system clock as a timespec (timespec_get is not in every C library).
timespec systemTimeNow() {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    timespec t{};
    t.tv_sec = static_cast<std::time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

} // namespace

Capture::Capture(LiveSource source, CaptureFiles& files, Waiter& waiter, CaptureView& view,
                 std::uint64_t frameLimit)
    : source_(std::move(source)), files_(files), waiter_(waiter), view_(view),
      frameLimit_(frameLimit), buffer_(new char[kReadSize]) {}

void Capture::setBeat(LiveClock::duration every, std::function<void()> beat) {
    beatEvery_ = every;
    beat_ = std::move(beat);
}

std::optional<LiveClock::time_point> Capture::beatIfDue() {
    if (!beat_)
        return std::nullopt;
    const auto now = LiveClock::now();
    if (now >= nextBeat_) {
        beat_();
        nextBeat_ = now + beatEvery_;
    }
    return nextBeat_;
}

Wake Capture::sleepBeating(LiveClock::duration d) {
    const auto until = LiveClock::now() + d;
    for (;;) {
        const auto next = beatIfDue();
        const auto wake = next ? std::min(*next, until) : until;
        if (waiter_.sleepUntil(wake) == Wake::Stop)
            return Wake::Stop;
        if (LiveClock::now() >= until)
            return Wake::Timer;
    }
}

void Capture::run() {
    std::string lastFailure;
    for (;;) {
        beatIfDue();
        Opening opening = source_.open(waiter_);
        if (opening.stopped)
            break;
        if (!opening.stream) {
            // Two captures of one line would each record the other's halves of frames.
            if (opening.inUse && opened_ == 0 && lastFailure.empty())
                throw SourceRefused(opening.failure);
            if (opening.failure != lastFailure)
                view_.cannotOpen(opening.failure);
            lastFailure = opening.failure;
            if (sleepBeating(kReopenEvery) == Wake::Stop)
                break;
            continue;
        }
        lastFailure.clear();
        ++opened_;
        view_.opened(opening.where);
        std::string reason;
        const End end = receive(*opening.stream, opening.where, reason);
        framer_.connectionEnded();
        agw_.connectionEnded();
        files_.forgetTimestamp();
        if (end == End::Stopped)
            break;
        view_.lost(opening.where, reason);
        if (sleepBeating(kReopenEvery) == Wake::Stop)
            break;
    }
}

bool Capture::sourceReady() const {
    return source_.protocol == LiveProtocol::Kiss || agw_.versionAnswered() || framesHere_ > 0;
}

Capture::End Capture::receive(Stream& stream, const std::string& where, std::string& reason) {
    bool ready = false;
    auto reportReady = [&] {
        if (!ready && sourceReady()) {
            ready = true;
            view_.ready(where, opened_ > 1);
        }
    };
    bool more = true;
    framesHere_ = 0;
    auto onFrame = [&](const LiveFrame& frame, const timespec& arrived) {
        ++framesHere_;
        reportReady(); // the answer may have come in the same read, before the frame
        files_.append(frame, arrived);
        view_.recorded(frame);
        more = frameLimit_ == 0 || files_.frames() < frameLimit_;
        return more;
    };
    try {
        std::string greeting = source_.init;
        if (source_.protocol == LiveProtocol::Agw)
            greeting += agwRawFramesRequest() + agwVersionRequest();
        if (!greeting.empty() && !stream.write(greeting, waiter_))
            return End::Stopped;
        reportReady();
        // An AGW server that answers nothing is told of once, a while after it was asked.
        std::optional<LiveClock::time_point> answerBy;
        if (source_.protocol == LiveProtocol::Agw)
            answerBy = LiveClock::now() + kAgwAnswerWait;
        for (;;) {
            if (answerBy && (ready || LiveClock::now() >= *answerBy)) {
                if (!ready)
                    view_.notAnswering(where);
                answerBy.reset();
            }
            std::optional<LiveClock::time_point> until = answerBy;
            if (const auto next = beatIfDue())
                until = until ? std::min(*until, *next) : *next;
            const auto n = stream.read(buffer_.get(), kReadSize, waiter_, until);
            if (!n)
                return End::Stopped;
            if (*n == 0)
                continue;
            // Every frame this read closes arrived with its last byte.
            const timespec arrived = systemTimeNow();
            bytesReceived_ += *n;
            const std::string_view bytes(buffer_.get(), *n);
            if (source_.protocol == LiveProtocol::Kiss) {
                framer_.feed(bytes, [&](const LiveFrame& f) { return onFrame(f, arrived); });
            } else {
                const AgwFeed fed = agw_.feed(bytes, [&](const AgwRawFrame& f) {
                    return onFrame(kissFrameOf(f, escaped_), arrived);
                });
                if (fed == AgwFeed::Broken) {
                    view_.readDone();
                    reportReady();
                    reason = "a frame's data length over 1 MiB: the stream has lost its place";
                    return End::Lost;
                }
            }
            view_.readDone();
            reportReady();
            if (!more)
                return End::Stopped;
        }
    } catch (const StreamError& e) {
        reason = e.what();
        return End::Lost;
    }
}

} // namespace kisshex
