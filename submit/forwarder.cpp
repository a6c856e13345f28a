#include "forwarder.h"

#include <algorithm>

#include "files.h"
#include "frame_sources.h"
#include "io_error.h"

namespace kisshex::submit {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

constexpr int kLaterWaitUnits = 8;
constexpr std::size_t kReadPiece = 64 * 1024;

// The whole rows a capture has appended to its frame log, one after the other from where the
// reader got to; a row still being written is not one yet. Holds one row and one piece read.
class RowReader {
public:
    explicit RowReader(const std::string& path) {
        // As an input: on Windows without denying the capture its appends.
        try {
            file_ = FileHandle::open(path, FileHandle::Kind::Input);
        } catch (const IoError& e) {
            throw IoError(e.code(), path + ": " + e.what());
        }
    }

    /// The next whole row, without its line end, or nothing for now.
    std::optional<std::string_view> next() {
        for (;;) {
            const std::size_t end = buffer_.find('\n', used_);
            if (end != std::string::npos) {
                std::string_view row(buffer_.data() + used_, end - used_);
                rowEnd_ = end + 1;
                if (!row.empty() && row.back() == '\r')
                    row.remove_suffix(1);
                return row;
            }
            if (used_ > 0) {
                buffer_.erase(0, used_);
                used_ = 0;
            }
            const std::size_t had = buffer_.size();
            buffer_.resize(had + kReadPiece);
            std::size_t n = 0;
            try {
                n = file_.readAt(buffer_.data() + had, kReadPiece, fileAt_);
            } catch (const IoError&) {
                // Nothing for now, as at the end: the capture's own writes report its file.
            }
            buffer_.resize(had + n);
            if (n == 0)
                return std::nullopt;
            fileAt_ += n;
        }
    }
    /// The row next() gave is done with.
    void advance() {
        used_ = rowEnd_;
        ++line_;
        if (buffer_.capacity() > 4 * kReadPiece && buffer_.size() - used_ < kReadPiece) {
            buffer_.erase(0, used_);
            used_ = 0;
            rowEnd_ = 0;
            buffer_.shrink_to_fit();
        }
    }
    std::size_t heldBytes() const { return buffer_.capacity(); }
    /// The line number of the row next() gives, from 1.
    long line() const { return line_; }

private:
    FileHandle file_;
    std::string buffer_;
    std::size_t used_ = 0, rowEnd_ = 0;
    std::uint64_t fileAt_ = 0; // the file offset just after the buffer's end
    long line_ = 1;
};

} // namespace

struct Forwarder::Server {
    std::string url;
    std::unique_ptr<Poster> poster;
    ForwardCounts counts;
    std::atomic<std::size_t> held{0};
    std::thread thread;
};

Forwarder::Forwarder(ForwardSettings settings, PosterFactory makePoster, ForwardReport& report,
                     std::function<Millis()> now)
    : settings_(std::move(settings)), makePoster_(std::move(makePoster)), report_(report),
      now_(std::move(now)) {}

Forwarder::~Forwarder() {
    if (!stopped_ && (opener_.joinable() || !servers_.empty()))
        stop();
}

void Forwarder::start() {
    for (const std::string& url : settings_.urls) {
        auto server = std::make_unique<Server>();
        server->url = url;
        if (!settings_.dryRun)
            server->poster = makePoster_([this] { return pastDeadline(); });
        servers_.push_back(std::move(server));
    }
    opener_ = std::thread([this] { openLedger(); });
    for (auto& server : servers_)
        server->thread = std::thread([this, s = server.get()] { forward(*s); });
}

void Forwarder::rowsAppended() {
    {
        std::lock_guard lock(mutex_);
        ++appended_;
    }
    changed_.notify_all();
}

std::vector<ForwardCounts> Forwarder::stop() {
    deadline_ = steadyNanos() + settings_.timeoutMs * 1000000;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (opener_.joinable())
        opener_.join();
    std::vector<ForwardCounts> counts;
    for (auto& server : servers_) {
        if (server->thread.joinable())
            server->thread.join();
        counts.push_back(server->counts);
    }
    ledger_.reset(); // the lock goes with it
    stopped_ = true;
    return counts;
}

std::size_t Forwarder::heldBytes() const {
    std::size_t held = 0;
    for (const auto& server : servers_)
        held += server->held;
    return held;
}

bool Forwarder::pastDeadline() const {
    return stopping_ && steadyNanos() >= deadline_;
}

bool Forwarder::sleep(std::chrono::milliseconds wait) {
    const std::int64_t wakeAt = steadyNanos() + wait.count() * 1000000;
    std::unique_lock lock(mutex_);
    for (;;) {
        const std::int64_t now = steadyNanos();
        if (stopping_ && deadline_ <= wakeAt && now >= deadline_)
            return false;
        if (now >= wakeAt)
            return true;
        const std::int64_t until = stopping_ ? std::min<std::int64_t>(wakeAt, deadline_) : wakeAt;
        changed_.wait_for(lock, std::chrono::nanoseconds(until - now));
    }
}

void Forwarder::openLedger() {
    LedgerState state = LedgerState::Unusable;
    try {
        ledger_.emplace(
            settings_.ledgerPath, settings_.dryRun ? Ledger::Mode::Read : Ledger::Mode::Append,
            [&] { report_.waitingForLedger(settings_.ledgerPath); }, [&] { return !stopping_; });
        for (const std::string& problem : ledger_->problems())
            report_.ledgerProblem(settings_.ledgerPath, problem);
        state = LedgerState::Open;
    } catch (const std::exception& e) {
        report_.ledgerUnusable(settings_.ledgerPath, errorBoxText(e.what()));
    }
    {
        std::lock_guard lock(mutex_);
        ledgerState_ = state;
    }
    changed_.notify_all();
}

bool Forwarder::waitForLedger() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ledgerState_ != LedgerState::Opening; });
    return ledgerState_ == LedgerState::Open;
}

void Forwarder::forward(Server& server) {
    ForwardCounts& counts = server.counts;
    std::optional<RowReader> rows;
    try {
        rows.emplace(settings_.csvPath);
    } catch (const std::exception& e) {
        report_.badRow(server.url, errorBoxText(e.what()));
        return;
    }
    bool sending = waitForLedger();
    if (!sending)
        counts.ledgerFailed = true;
    std::uint64_t seen = 0;
    SubmitFrame frame;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            stopping = stopping_;
            seen = appended_;
        }
        // Rows appended before the stop are taken yet, within the deadline.
        const auto row = rows->next();
        server.held = rows->heldBytes();
        if (!row) {
            if (stopping)
                break;
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return appended_ != seen || stopping_; });
            continue;
        }
        if (rows->line() == 1) { // the header
            rows->advance();
            continue;
        }
        int command;
        try {
            command = frameLogRow(*row, "line " + std::to_string(rows->line()), frame);
        } catch (const std::exception& e) {
            report_.badRow(server.url, settings_.csvPath + ": " + errorBoxText(e.what()));
            rows->advance();
            continue;
        }
        if (command != 0 || frame.plain.empty()) {
            rows->advance();
            continue;
        }
        if (!sending || pastDeadline()) {
            ++counts.left;
            rows->advance();
            continue;
        }

        const Fields fields = sidsFields(settings_.station, frame.received, frame.plain);
        const FrameRef ref{settings_.csvPath, frame, fields[2].second};
        const LedgerKey key = ledgerKeyOf(server.url, settings_.station, fields);
        bool known;
        {
            std::lock_guard lock(ledgerMutex_);
            known = ledger_->contains(key);
        }
        if (known) {
            ++counts.alreadySent;
            rows->advance();
            continue;
        }
        if (settings_.dryRun) {
            report_.wouldSend(server.url, ref, fields);
            ++counts.sent;
            rows->advance();
            continue;
        }

        const std::string body = formEncode(fields);
        for (std::size_t attempt = 0;; ++attempt) {
            const PostResult result = server.poster->post(server.url, body);
            const Verdict verdict = verdictOf(result);
            if (verdict == Verdict::Accepted) {
                try {
                    std::lock_guard lock(ledgerMutex_);
                    ledger_->record(key, now_(), result.status);
                } catch (const IoError& e) {
                    // Every later frame would be sent unrecorded too.
                    report_.unrecorded(server.url, ref, result, errorBoxText(e.what()));
                    ++counts.sent;
                    counts.ledgerFailed = true;
                    sending = false;
                    break;
                }
                report_.sent(server.url, ref, result);
                ++counts.sent;
            } else if (verdict == Verdict::Unknown) {
                report_.unknown(server.url, ref, result);
                ++counts.unknown;
            } else if (verdict == Verdict::Retry) {
                const bool later = attempt >= kRetryWaitSeconds.size();
                const int units = later ? kLaterWaitUnits : kRetryWaitSeconds[attempt];
                // Said once when the quick tries are over, not at every later one.
                if (attempt <= kRetryWaitSeconds.size())
                    report_.retrying(server.url, ref, result,
                                     static_cast<int>(units * settings_.waitUnit.count() / 1000),
                                     later);
                if (sleep(units * settings_.waitUnit))
                    continue;
                ++counts.left;
            } else {
                report_.failed(server.url, ref, result);
                ++counts.failed;
            }
            break;
        }
        rows->advance();
    }
}

} // namespace kisshex::submit
