#include "left_sender.h"

#include "frame_sources.h"
#include "http_poster.h"
#include "io_error.h"
#include "ledger.h"
#include "server_url.h"

namespace kisshex::station {

// The submission's events as the view's, for the server whose turn it is.
class LeftSender::Report : public submit::SubmitReport {
public:
    Report(LeftSender& sender, std::size_t server, const std::string& url)
        : s_(sender), server_(server), url_(url) {}

    void wouldSend(const submit::FrameRef& f, const std::string&,
                   const submit::Fields& fields) override {
        tell(f, Fate::WouldSend, nullptr, 0, &fields);
    }
    void alreadySent(const submit::FrameRef& f) override { tell(f, Fate::AlreadySent); }
    void repeated(const submit::FrameRef& f) override { tell(f, Fate::AlreadySent); }
    void empty(const submit::FrameRef&) override { handled(); }
    void noNoradId(const submit::FrameRef& f) override { tell(f, Fate::NoNoradId); }
    void sent(const submit::FrameRef& f, const submit::PostResult& r) override {
        tell(f, Fate::Sent, &r);
    }
    void retrying(const submit::FrameRef& f, const submit::PostResult& r, int seconds) override {
        tell(f, Fate::Retrying, &r, seconds, nullptr, false);
    }
    void unknown(const submit::FrameRef& f, const submit::PostResult& r) override {
        tell(f, Fate::Unknown, &r);
    }
    void failed(const submit::FrameRef& f, const submit::PostResult& r, bool stopped) override {
        tell(f,
             stopped || submit::verdictOf(r) == submit::Verdict::Retry ? Fate::Left : Fate::Refused,
             &r);
    }
    void unrecorded(const submit::FrameRef& f, const submit::PostResult& r,
                    const std::string& error) override {
        tell(f, Fate::Unrecorded, &r, 0, nullptr, true, error);
    }
    void changed(const std::string& file, long notSent, const std::string& why) override {
        s_.view_.note(file + ": changed since it was checked" +
                      (why.empty() ? "" : " (" + why + ")") + "; " + std::to_string(notSent) +
                      " of its frames not sent");
    }
    void waitingForServer(const std::string& url) override {
        s_.view_.note("send what is left to " + submit::urlForMessages(url) +
                      ": another run is sending to this server; waiting for its turn");
    }

private:
    void handled() {
        std::lock_guard lock(s_.mutex_);
        ++s_.progress_.done;
    }
    void tell(const submit::FrameRef& f, Fate fate, const submit::PostResult* r = nullptr,
              int seconds = 0, const submit::Fields* fields = nullptr, bool done = true,
              std::string_view error = {}) {
        s_.view_.frameAtServer({server_, url_, s_.rowBase_ + rowOf(f.frame.where), f, fate, r,
                                seconds, fields, error});
        if (done)
            handled();
    }

    LeftSender& s_;
    std::size_t server_;
    std::string url_;
};

LeftSender::LeftSender(StationSettings settings, std::string csvPath,
                       std::vector<bool> refusedToo, StationView& view, std::int64_t rowBase)
    : settings_(std::move(settings)), csvPath_(std::move(csvPath)),
      refusedToo_(std::move(refusedToo)), view_(view), rowBase_(rowBase) {
    thread_ = std::thread([this] { run(); });
}

LeftSender::~LeftSender() {
    stop();
    if (thread_.joinable())
        thread_.join();
}

void LeftSender::stop() {
    stop_ = true;
    wake_.notify_all();
}

LeftSender::Progress LeftSender::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

std::vector<submit::SubmitCounts> LeftSender::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

std::string LeftSender::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void LeftSender::run() {
    auto fail = [this](const std::string& why) {
        std::lock_guard lock(mutex_);
        failure_ = why;
    };
    try {
        const std::vector<std::string> urls = serverUrls(settings_);
        const submit::Station station = stationOf(settings_);
        submit::Submission submission;
        submission.check(csvPath_, std::make_unique<submit::FileFrames>(csvPath_, std::nullopt));
        const long frames = submission.frames();
        {
            std::lock_guard lock(mutex_);
            progress_.total = frames * static_cast<std::int64_t>(urls.size());
        }
        const std::string ledgerPath =
            settings_.ledger.empty() ? submit::Ledger::defaultPath() : settings_.ledger;
        submit::Ledger ledger(
            ledgerPath,
            settings_.dryRun ? submit::Ledger::Mode::Read : submit::Ledger::Mode::Append,
            [&] { view_.note(ledgerPath + ": another run holds it; waiting"); },
            [this] { return !stop_; }, urls);
        submit::SystemHttp http;
        const auto poster = submit::makeSystemPoster({settings_.cacert, settings_.timeout, {}});
        const submit::SubmitHooks hooks{[this] { return stop_.load(); },
                                        [this](int seconds) {
                                            std::unique_lock lock(mutex_);
                                            return !wake_.wait_for(lock,
                                                                   std::chrono::seconds(seconds),
                                                                   [this] { return stop_.load(); });
                                        },
                                        nowMillis};
        for (std::size_t i = 0; i < urls.size() && !stop_; ++i) {
            Report report(*this, i, urls[i]);
            const submit::SubmitSettings s{urls[i], station, settings_.dryRun,
                                           i < refusedToo_.size() && refusedToo_[i]};
            const submit::SubmitCounts c = submission.send(s, *poster, ledger, report, hooks);
            std::lock_guard lock(mutex_);
            counts_.push_back(c);
            progress_.done = static_cast<std::int64_t>(i + 1) * frames;
        }
    } catch (const std::exception& e) {
        fail(errorBoxText(e.what()));
    }
    ended_ = true;
}

} // namespace kisshex::station
