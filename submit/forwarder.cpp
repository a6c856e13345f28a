#include "forwarder.h"

#include <algorithm>
#include <deque>

#include "files.h"
#include "frame_sources.h"
#include "io_error.h"

namespace kisshex::submit {

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;
// Keys the ledger learns while forwarding are let go of once the rows are this far past them:
// rows come in order of time, and a frame is met once.
constexpr Millis kKeptBehind = 3600 * 1000;

// The whole rows a capture has appended to its frame log, one after the other from where the
// reader got to; a row still being written is not one yet. Holds one row and one piece read.
class RowReader {
public:
    explicit RowReader(const std::string& path) : path_(std::make_shared<const std::string>(path)) {
        // As an input: on Windows without denying the capture its appends, or its removal of
        // the file when it ends without a frame.
        try {
            file_ = FileHandle::open(path, FileHandle::Kind::Input);
        } catch (const IoError& e) {
            throw IoError(e.code(), path + ": " + e.what());
        }
    }
    const std::shared_ptr<const std::string>& path() const { return path_; }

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
    std::int64_t line() const { return line_; }

private:
    std::shared_ptr<const std::string> path_;
    FileHandle file_;
    std::string buffer_;
    std::size_t used_ = 0, rowEnd_ = 0;
    std::uint64_t fileAt_ = 0; // the file offset just after the buffer's end
    std::int64_t line_ = 1;
};

} // namespace

// A frame read from the .csv, with what its request needs.
struct Forwarder::Pending {
    std::shared_ptr<const std::string> file; // the .csv it is a row of
    SubmitFrame frame;
    Fields fields;
    std::string body;
};

struct Forwarder::Aside {
    Pending pending;
    std::chrono::steady_clock::time_point next;
};

struct Forwarder::Server {
    std::string url;
    std::unique_ptr<Poster> poster;
    // Guarded by the forwarder's mutex.
    ForwardCounts counts;
    std::uint64_t rowsDone = 0; // frames to send done with, set aside included
    bool inFlight = false;      // a request under way
    bool ended = false;
    std::atomic<std::size_t> held{0};
    std::thread thread;
    // Opened by start(), on the capture's thread, while the .csv surely exists: a capture
    // stopped at once removes its empty files before this thread may run.
    std::optional<RowReader> rows;
    std::string openError;
    // The capture's next files, each opened when it started; taken once the rows before are
    // done. Guarded by the forwarder's mutex.
    std::deque<RowReader> next;
    // The server's own thread's.
    bool sending = true; // the ledger can be used
    bool toldWaiting = false;
    Millis newestRead = 0;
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
        try {
            server->rows.emplace(settings_.csvPath);
        } catch (const std::exception& e) {
            server->openError = errorBoxText(e.what());
        }
        servers_.push_back(std::move(server));
    }
    running_ = servers_.size();
    opener_ = std::thread([this] { openLedger(); });
    for (auto& server : servers_)
        server->thread = std::thread([this, s = server.get()] { forward(*s); });
}

void Forwarder::nextFile(const std::string& csvPath) {
    std::vector<std::string> failed;
    {
        std::lock_guard lock(mutex_);
        for (auto& server : servers_) {
            if (server->ended)
                continue;
            try {
                server->next.emplace_back(csvPath);
            } catch (const std::exception& e) {
                failed.push_back(server->url + "\n" + errorBoxText(e.what()));
            }
        }
    }
    for (const std::string& f : failed) {
        const std::size_t cut = f.find('\n');
        report_.badRow(f.substr(0, cut), f.substr(cut + 1));
    }
    changed_.notify_all();
}

void Forwarder::rowsAppended(std::uint64_t frames) {
    {
        std::lock_guard lock(mutex_);
        ++appended_;
        toSend_ = std::max(toSend_, frames);
    }
    changed_.notify_all();
}

std::vector<std::int64_t> Forwarder::pending() const {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> left;
    for (const auto& server : servers_) {
        const auto rows = static_cast<std::int64_t>(toSend_ - std::min(toSend_, server->rowsDone));
        left.push_back(server->ended ? 0 : rows + server->counts.retrying);
    }
    return left;
}

std::vector<ForwardCounts> Forwarder::counts() const {
    std::lock_guard lock(mutex_);
    std::vector<ForwardCounts> all;
    for (const auto& server : servers_)
        all.push_back(server->counts);
    return all;
}

void Forwarder::beginStop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        deadline_ = (SteadyClock::now() + settings_.timeout).time_since_epoch().count();
        stopping_ = true;
    }
    changed_.notify_all();
}

void Forwarder::abandon() {
    {
        std::lock_guard lock(mutex_);
        deadline_ = SteadyClock::now().time_since_epoch().count();
        stopping_ = true;
    }
    changed_.notify_all();
}

bool Forwarder::waitEnded(SteadyClock::time_point until) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, until, [&] { return running_ == 0; });
}

std::vector<ForwardCounts> Forwarder::stop() {
    beginStop();
    if (opener_.joinable())
        opener_.join();
    for (auto& server : servers_) {
        if (server->thread.joinable())
            server->thread.join();
    }
    ledger_.reset();
    stopped_ = true;
    return counts();
}

std::vector<ForwardCounts> Forwarder::stopNow(std::chrono::milliseconds grace) {
    abandon();
    waitEnded(SteadyClock::now() + grace);
    std::vector<ForwardCounts> all;
    {
        std::lock_guard lock(mutex_);
        for (auto& server : servers_) {
            ForwardCounts c = server->counts;
            if (!server->ended) {
                // Still in a request the system is slow to give up: the process ends without it.
                const std::int64_t inFlight = server->inFlight ? 1 : 0;
                c.unknown += inFlight;
                const auto rows =
                    static_cast<std::int64_t>(toSend_ - std::min(toSend_, server->rowsDone));
                c.left += std::max<std::int64_t>(rows - inFlight, 0) + c.retrying;
                c.retrying = 0;
            }
            all.push_back(c);
        }
    }
    if (ended())
        stop();
    return all;
}

bool Forwarder::ended() const {
    std::lock_guard lock(mutex_);
    return running_ == 0;
}

std::size_t Forwarder::heldBytes() const {
    std::size_t held = 0;
    for (const auto& server : servers_)
        held += server->held;
    return held;
}

bool Forwarder::pastDeadline() const {
    return stopping_ && SteadyClock::now().time_since_epoch().count() >= deadline_;
}

bool Forwarder::sleepUntil(SteadyClock::time_point until) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The end keeps the schedule: a server that takes nothing is not tried faster then.
        const auto now = SteadyClock::now();
        const SteadyClock::time_point deadline{SteadyClock::duration(deadline_.load())};
        if (stopping_ && now >= deadline)
            return false;
        if (now >= until)
            return true;
        changed_.wait_until(lock, stopping_ ? std::min(until, deadline) : until);
    }
}

void Forwarder::openLedger() {
    LedgerState state = LedgerState::Unusable;
    try {
        ledger_.emplace(
            settings_.ledgerPath, settings_.dryRun ? Ledger::Mode::Read : Ledger::Mode::Append,
            [&] { report_.waitingForLedger(settings_.ledgerPath); },
            [this] { return !pastDeadline(); }, settings_.urls);
        const auto problems = ledger_->problems();
        for (const std::string& problem : problems)
            report_.ledgerProblem(settings_.ledgerPath, problem);
        ledgerProblemsShown_ = problems.size();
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

void Forwarder::finishThread(Server& server) {
    {
        std::lock_guard lock(mutex_);
        server.ended = true;
        --running_;
    }
    changed_.notify_all();
}

Forwarder::Outcome Forwarder::sendOnce(Server& server, const Pending& p, PostResult& result) {
    if (pastDeadline())
        return Outcome::Stopped;
    const FrameRef ref{*p.file, p.frame, p.fields[2].second};
    const LedgerKey key = ledgerKeyOf(server.url, p.fields);
    auto update = [&](const std::function<void(ForwardCounts&)>& change) {
        std::lock_guard lock(mutex_);
        change(server.counts);
    };
    // Within the server's turn: no other run checks or sends a frame to it meanwhile.
    std::optional<Ledger::Turn> turn;
    try {
        turn = ledger_->turn(
            server.url,
            [&] {
                if (!server.toldWaiting)
                    report_.waitingForServer(server.url);
                server.toldWaiting = true;
            },
            [this] { return !pastDeadline(); });
        if (!turn)
            return Outcome::Stopped;
        if (ledger_->contains(key)) {
            report_.alreadySent(server.url, ref);
            update([](ForwardCounts& c) { ++c.alreadySent; });
            return Outcome::Known;
        }
    } catch (const LedgerError&) {
        return Outcome::Stopped; // the end came while another run wrote its line
    } catch (const IoError& e) {
        report_.ledgerUnusable(settings_.ledgerPath, errorBoxText(e.what()));
        server.sending = false;
        update([](ForwardCounts& c) { c.ledgerFailed = true; });
        return Outcome::Stopped;
    }
    if (settings_.dryRun) {
        report_.wouldSend(server.url, ref, p.fields);
        update([](ForwardCounts& c) { ++c.sent; });
        return Outcome::Sent;
    }
    update([&](ForwardCounts&) { server.inFlight = true; });
    result = server.poster->post(server.url, p.body);
    update([&](ForwardCounts& c) {
        server.inFlight = false;
        c.answering = result.transport == PostResult::Transport::Answered;
    });
    switch (verdictOf(result)) {
    case Verdict::Accepted:
        try {
            ledger_->record(key, now_(), result.status);
        } catch (const std::exception& e) {
            // Every later frame would be sent unrecorded too.
            report_.unrecorded(server.url, ref, result, errorBoxText(e.what()));
            server.sending = false;
            update([](ForwardCounts& c) {
                ++c.sent;
                c.ledgerFailed = true;
            });
            return Outcome::Sent;
        }
        report_.sent(server.url, ref, result);
        update([](ForwardCounts& c) { ++c.sent; });
        return Outcome::Sent;
    case Verdict::Unknown:
        report_.unknown(server.url, ref, result);
        update([](ForwardCounts& c) { ++c.unknown; });
        return Outcome::Unknown;
    case Verdict::Failed:
        if (isRefusal(result)) {
            try {
                ledger_->recordRefusal(key, now_(), result.status);
            } catch (const std::exception&) {
                // Not kept: what is left sent later offers it to the server again.
            }
        }
        report_.failed(server.url, ref, result);
        update([](ForwardCounts& c) { ++c.failed; });
        return Outcome::Failed;
    case Verdict::Retry:
        break;
    }
    return Outcome::Retry;
}

void Forwarder::forward(Server& server) {
    if (!server.rows) {
        report_.badRow(server.url, server.openError);
        finishThread(server);
        return;
    }
    std::optional<RowReader>& rows = server.rows;
    if (!waitForLedger()) {
        server.sending = false;
        std::lock_guard lock(mutex_);
        server.counts.ledgerFailed = true;
    }
    auto update = [&](const std::function<void(ForwardCounts&)>& change) {
        std::lock_guard lock(mutex_);
        change(server.counts);
    };
    auto doneWithRow = [&] {
        std::lock_guard lock(mutex_);
        ++server.rowsDone;
    };
    const auto unit = settings_.waitUnit;
    std::deque<Aside> aside;
    std::optional<Pending> lookahead; // read, waiting behind a frame the server has not taken

    // The next data frame to send from the .csv, or nothing for now. Rows that are no frame to
    // send are passed over; frames that will not be tried are counted left.
    auto nextFrame = [&]() -> std::optional<Pending> {
        if (lookahead)
            return std::exchange(lookahead, std::nullopt);
        for (;;) {
            auto row = rows->next();
            if (!row) {
                // The capture closed a file whole before it said it had started the next: once
                // that is said, what the file holds is all it will.
                std::optional<RowReader> taken;
                {
                    std::lock_guard lock(mutex_);
                    if (!server.next.empty()) {
                        row = rows->next();
                        if (!row) {
                            taken.emplace(std::move(server.next.front()));
                            server.next.pop_front();
                        }
                    }
                }
                if (taken) {
                    rows.emplace(std::move(*taken));
                    continue;
                }
            }
            server.held = rows->heldBytes();
            if (!row)
                return std::nullopt;
            if (rows->line() == 1) { // the header
                rows->advance();
                continue;
            }
            Pending p;
            p.file = rows->path();
            int command;
            try {
                command = frameLogRow(*row, "line " + std::to_string(rows->line()), p.frame);
            } catch (const std::exception& e) {
                report_.badRow(server.url, *rows->path() + ": " + errorBoxText(e.what()));
                rows->advance();
                continue;
            }
            rows->advance();
            if (command != 0)
                continue;
            if (p.frame.plain.empty())
                continue; // nothing to send, and not counted among the frames to send
            const auto noradId = noradIdFor(settings_.station, p.frame.plain, p.frame.port);
            if (!noradId) {
                const std::string timestamp = formatIsoMillis(p.frame.received);
                report_.noNoradId(server.url, FrameRef{*p.file, p.frame, timestamp});
                update([](ForwardCounts& c) { ++c.noNoradId; });
                doneWithRow();
                continue;
            }
            if (!server.sending || pastDeadline()) {
                update([](ForwardCounts& c) { ++c.left; });
                doneWithRow();
                continue;
            }
            p.fields = sidsFields(settings_.station, *noradId, p.frame.received, p.frame.plain,
                                  p.frame.port);
            p.body = formEncode(p.fields);
            server.newestRead = std::max(server.newestRead, p.frame.received);
            return p;
        }
    };
    // What the ledger learned that no frame still to come can meet again goes.
    auto forgetOld = [&] {
        Millis floor = server.newestRead - kKeptBehind;
        for (const Aside& a : aside)
            floor = std::min(floor, a.pending.frame.received);
        if (ledger_)
            ledger_->forgetBefore(server.url, floor);
    };
    auto refOf = [&](const Pending& p) { return FrameRef{*p.file, p.frame, p.fields[2].second}; };
    auto leave = [&](const Pending& p, const PostResult& result) {
        report_.leftFor(server.url, refOf(p), result);
        update([](ForwardCounts& c) { ++c.left; });
    };

    // One frame in order: its quick tries, then, while the server does not take it, the next
    // frame once after each later try. False when the end came.
    auto sendInOrder = [&](const Pending& p) {
        if (!server.sending) {
            update([](ForwardCounts& c) { ++c.left; });
            return;
        }
        PostResult result;
        for (int attempt = 0;; ++attempt) {
            const Outcome outcome = sendOnce(server, p, result);
            if (outcome == Outcome::Stopped) {
                update([](ForwardCounts& c) { ++c.left; });
                return;
            }
            if (outcome != Outcome::Retry)
                return;
            const bool quick = attempt < static_cast<int>(kRetryWaitSeconds.size());
            const int units =
                quick ? kRetryWaitSeconds[static_cast<std::size_t>(attempt)] : kLaterWaitUnits;
            if (attempt <= static_cast<int>(kRetryWaitSeconds.size()))
                report_.retrying(server.url, refOf(p), result, units, !quick);
            if (!quick) {
                // Is it the server, or this frame? The next frame tells.
                if (!lookahead)
                    lookahead = nextFrame();
                if (lookahead) {
                    PostResult next;
                    const Outcome probe = sendOnce(server, *lookahead, next);
                    if (probe == Outcome::Stopped) {
                        update([](ForwardCounts& c) { ++c.left; });
                        return;
                    }
                    if (probe != Outcome::Retry) {
                        doneWithRow(); // the next one
                        lookahead.reset();
                    }
                    if (probe == Outcome::Sent || probe == Outcome::Known ||
                        probe == Outcome::Failed) {
                        // The server is up: back just now, or choking on this frame alone.
                        const Outcome again = sendOnce(server, p, result);
                        if (again == Outcome::Stopped)
                            update([](ForwardCounts& c) { ++c.left; });
                        if (again != Outcome::Retry)
                            return;
                        if (aside.size() >= kMostAside) {
                            leave(p, result);
                            return;
                        }
                        report_.setAside(server.url, refOf(p), result, kAsideWaitUnits);
                        aside.push_back({p, SteadyClock::now() + kAsideWaitUnits * unit});
                        update([](ForwardCounts& c) { ++c.retrying; });
                        return;
                    }
                }
            }
            if (!sleepUntil(SteadyClock::now() + units * unit)) {
                leave(p, result);
                return;
            }
        }
    };

    std::uint64_t seen = 0;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            seen = appended_;
        }
        const bool ending = stopping_;
        // A frame set aside whose time has come, while the server takes the others.
        if (!ending && !aside.empty() && aside.front().next <= SteadyClock::now()) {
            Aside a = std::move(aside.front());
            aside.pop_front();
            PostResult result;
            const Outcome outcome = sendOnce(server, a.pending, result);
            if (outcome == Outcome::Retry) {
                a.next = SteadyClock::now() + kAsideWaitUnits * unit;
                aside.push_back(std::move(a));
            } else {
                update([&](ForwardCounts& c) {
                    --c.retrying;
                    c.left += outcome == Outcome::Stopped ? 1 : 0;
                });
            }
            continue;
        }
        std::optional<Pending> p = nextFrame();
        if (!p) {
            // Rows appended before the stop are taken yet, within the deadline.
            if (ending)
                break;
            std::unique_lock lock(mutex_);
            auto more = [&] { return appended_ != seen || stopping_; };
            if (aside.empty())
                changed_.wait(lock, more);
            else
                changed_.wait_until(lock, aside.front().next, more);
            continue;
        }
        forgetOld();
        sendInOrder(*p);
        doneWithRow();
    }
    // Frames set aside are left for --submit.
    update([&](ForwardCounts& c) {
        c.left += c.retrying;
        c.retrying = 0;
    });
    rows.reset(); // on Windows a removed .csv goes only once no one holds it
    {
        std::lock_guard lock(mutex_);
        server.next.clear();
    }
    finishThread(server);
}

} // namespace kisshex::submit
