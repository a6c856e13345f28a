// Lines for a standard stream, written by a thread of their own, for a live capture's printing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "live_framer.h"
#include "standard_stream.h"

namespace kisshex::cli {

// Output waiting for a slow reader: a line of a frame at the bound, behind 1 MiB more.
inline constexpr std::size_t kPrintBacklog = 3 * kLiveFrameBound + 1 + 1024 * 1024;
// How long the end waits for a reader that takes nothing, and how much one write offers it.
inline constexpr auto kPrintPatience = std::chrono::seconds(1);
inline constexpr std::size_t kPrintPiece = 64 * 1024;

// Whole lines for standard output or standard error, written by a thread of their own. A
// reader that stops reading (a pager left open, a terminal held by Ctrl+S) then holds up that
// thread alone: the capture records on and stops when asked, lines that find no room in a
// bounded backlog are left out whole and counted, and the end waits for the backlog only while
// the reader takes some of it. The other ways fall short: O_NONBLOCK is set on a file description
// that other programs share (a terminal's is also the shell's standard input), and POLLOUT
// promises room for some bytes, not for a line, so a long line into a pipe, or any line into a
// held terminal, could still block.
class LinePrinter {
public:
    /// To be made after the stop signals are taken, so that its thread never receives them.
    explicit LinePrinter(StandardStream stream) : shared_(std::make_shared<Shared>()) {
        thread_ = std::thread(&LinePrinter::writeLoop, shared_, stream);
    }
    ~LinePrinter() {
        if (thread_.joinable())
            finish();
    }
    LinePrinter(const LinePrinter&) = delete;
    LinePrinter& operator=(const LinePrinter&) = delete;

    /// Queues `lines`, each ending in a newline; a line without room is left out.
    void print(std::string_view lines) {
        Batch batch;
        std::lock_guard lock(shared_->mutex);
        for (std::size_t at = 0; at < lines.size();) {
            const std::size_t end = std::min(lines.find('\n', at), lines.size() - 1) + 1;
            const std::string_view line = lines.substr(at, end - at);
            at = end;
            if (shared_->error ||
                shared_->backlog + batch.text.size() + line.size() > kPrintBacklog) {
                ++shared_->notPrinted;
                continue;
            }
            batch.text += line;
            ++batch.lines;
        }
        if (batch.lines == 0)
            return;
        shared_->backlog += batch.text.size();
        shared_->queue.push_back(std::move(batch));
        shared_->changed.notify_all();
    }

    /// Writes out what is queued while the reader takes some of it at least every
    /// kPrintPatience; what is left then is counted as not printed and the thread is left to
    /// its write.
    void finish() {
        std::unique_lock lock(shared_->mutex);
        shared_->closing = true;
        shared_->changed.notify_all();
        std::uint64_t seen = shared_->bytesOut;
        auto giveUpAt = std::chrono::steady_clock::now() + kPrintPatience;
        while (shared_->backlog > 0) {
            shared_->changed.wait_until(lock, giveUpAt);
            if (shared_->bytesOut != seen) {
                seen = shared_->bytesOut;
                giveUpAt = std::chrono::steady_clock::now() + kPrintPatience;
            } else if (std::chrono::steady_clock::now() >= giveUpAt) {
                break;
            }
        }
        const bool drained = shared_->backlog == 0;
        if (!drained) {
            for (const Batch& b : shared_->queue)
                shared_->notPrinted += b.lines;
            shared_->queue.clear();
            shared_->notPrinted += shared_->linesInFlight;
        }
        notPrinted_ = shared_->notPrinted;
        error_ = shared_->error;
        lock.unlock();
        if (drained)
            thread_.join();
        else
            thread_.detach(); // ends with the process, or after its write
    }

    /// After finish(): the lines left out, and the error that ended the writing, if any.
    std::uint64_t notPrinted() const { return notPrinted_; }
    bool failed() const { return error_; }

private:
    struct Batch {
        std::string text;
        std::uint64_t lines = 0;
    };
    // Shared with the thread, which may outlive the printer.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Batch> queue;
        std::size_t backlog = 0; // bytes queued or being written
        std::uint64_t linesInFlight = 0;
        std::uint64_t bytesOut = 0;
        std::uint64_t notPrinted = 0;
        bool error = false;
        bool closing = false;
    };

    static void writeLoop(std::shared_ptr<Shared> shared, StandardStream stream) {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->changed.wait(lock, [&] { return shared->closing || !shared->queue.empty(); });
            if (shared->queue.empty())
                return;
            Batch batch = std::move(shared->queue.front());
            shared->queue.pop_front();
            shared->linesInFlight = batch.lines;
            lock.unlock();
            bool failed = false;
            for (std::size_t done = 0; done < batch.text.size() && !failed;) {
                // In pieces, so that the end sees a slow reader take them.
                const std::size_t piece = std::min(batch.text.size() - done, kPrintPiece);
                const auto n = writeStandard(stream, batch.text.data() + done, piece);
                if (n) {
                    done += *n;
                    lock.lock();
                    shared->bytesOut += *n;
                    shared->changed.notify_all();
                    lock.unlock();
                } else {
                    failed = true;
                }
            }
            lock.lock();
            shared->backlog -= batch.text.size();
            shared->linesInFlight = 0;
            if (failed) {
                shared->notPrinted += batch.lines;
                shared->error = true;
            }
            shared->changed.notify_all();
        }
    }

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::uint64_t notPrinted_ = 0;
    bool error_ = false;
};

} // namespace kisshex::cli
