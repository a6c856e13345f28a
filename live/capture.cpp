#include "capture.h"

#include <ctime>

namespace kisshex {

namespace {

constexpr std::size_t kReadSize = 64 * 1024;

} // namespace

Capture::Capture(LiveSource source, LiveFiles& files, Waiter& waiter, CaptureView& view,
                 std::uint64_t frameLimit)
    : source_(std::move(source)), files_(files), waiter_(waiter), view_(view),
      frameLimit_(frameLimit), buffer_(new char[kReadSize]) {}

void Capture::run() {
    std::string lastFailure;
    for (;;) {
        Opening opening = source_.open(waiter_);
        if (opening.stopped)
            break;
        if (!opening.stream) {
            if (opening.failure != lastFailure)
                view_.cannotOpen(opening.failure);
            lastFailure = opening.failure;
            if (waiter_.sleepFor(kReopenEvery) == Wake::Stop)
                break;
            continue;
        }
        lastFailure.clear();
        ++opened_;
        std::string reason;
        const End end = receive(*opening.stream, opening.where, reason);
        framer_.connectionEnded();
        agw_.connectionEnded();
        if (end == End::Stopped)
            break;
        view_.lost(opening.where, reason);
        if (waiter_.sleepFor(kReopenEvery) == Wake::Stop)
            break;
    }
}

bool Capture::sourceReady() const {
    return source_.protocol == LiveProtocol::Kiss || agw_.versionAnswered();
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
    auto onFrame = [&](const LiveFrame& frame, const std::timespec& arrived) {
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
        for (;;) {
            const auto n = stream.read(buffer_.get(), kReadSize, waiter_);
            if (!n)
                return End::Stopped;
            if (*n == 0)
                continue;
            // Every frame this read closes arrived with its last byte.
            std::timespec arrived{};
            std::timespec_get(&arrived, TIME_UTC);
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
                    reason = "a frame's data length over 1 MiB: the stream has lost its place";
                    return End::Lost;
                }
            }
            view_.readDone();
            if (!more)
                return End::Stopped;
            reportReady();
        }
    } catch (const StreamError& e) {
        reason = e.what();
        return End::Lost;
    }
}

} // namespace kisshex
