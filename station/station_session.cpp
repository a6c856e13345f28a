#include "station_session.h"

#include "capture.h"
#include "capture_sets.h"
#include "files.h"
#include "host_port.h"
#include "http_poster.h"
#include "io_error.h"
#include "ledger.h"
#include "live_files.h"
#include "server_url.h"
#include "tnc_init.h"
#include "window_words.h"

namespace kisshex::station {

namespace {

// A folder's path without separators at its end, but for a root's own ("/", "C:\\").
std::string withoutTrailingSeparators(std::string dir) {
    while (dir.size() > 1 && dir.back() == kPathSeparator && !(dir.size() == 3 && dir[1] == ':'))
        dir.pop_back();
    return dir;
}

} // namespace

// What the capture tells, passed on to the view with the frame's row, its time and its NORAD
// ID, and counted.
class StationSession::CaptureEvents : public CaptureView {
public:
    explicit CaptureEvents(StationSession& session) : s_(session) {}

    void opened(const std::string& where) override {
        if (s_.settings_.source == SourceKind::Agw)
            setLink(LinkState::Kind::Waiting, "waiting for the TNC's answer (" + where + ")");
    }
    void ready(const std::string& where, bool again) override {
        setLink(LinkState::Kind::Connected,
                s_.settings_.source == SourceKind::Serial ? "open" : "connected");
        {
            std::lock_guard lock(s_.mutex_);
            s_.counts_.everOpened = true;
        }
        s_.view_.sourceReady(where, again);
    }
    void cannotOpen(const std::string& failure) override {
        setLink(LinkState::Kind::Unavailable, failure + ", again in 2 s");
        s_.view_.sourceUnavailable(failure);
    }
    void lost(const std::string& where, const std::string& reason) override {
        setLink(LinkState::Kind::Lost, "lost: " + reason + ", again in 2 s");
        s_.view_.sourceLost(where, reason);
    }
    void notAnswering(const std::string& where) override { s_.view_.sourceSilent(where); }
    void recorded(const LiveFrame& frame) override {
        const LiveFiles& files = s_.files_->current();
        const bool data = (frame.type & 0x0F) == 0;
        const std::string_view plain = files.lastPlain();
        std::optional<std::string> noradId;
        if (data && !plain.empty())
            noradId = submit::noradIdFor(s_.station_, plain, frame.type >> 4);
        if (data && !plain.empty())
            ++toSend_;
        s_.view_.frameRecorded(
            {frame, plain, data ? static_cast<std::int64_t>(s_.files_->frames()) - 1 : -1,
             data ? files.lastRowTime() : 0, noradId, data ? files.lastRowOffset() : 0});
        appended_ = appended_ || data;
    }
    void readDone() override {
        const CaptureSets& files = *s_.files_;
        {
            std::lock_guard lock(s_.mutex_);
            CaptureCounts& c = s_.counts_;
            c.frames = files.frames();
            c.kssFrames = files.kssFrames();
            c.sets = files.sets();
            c.bytes = s_.capture_->bytesReceived();
            c.reconnections = s_.capture_->reconnections();
            c.dropped = s_.capture_->dropped();
            c.agwIgnored = s_.capture_->agwIgnored();
        }
        if (appended_ && s_.forwarder_)
            s_.forwarder_->rowsAppended(toSend_);
        appended_ = false;
        s_.view_.readDone();
    }

private:
    void setLink(LinkState::Kind kind, std::string words) {
        std::lock_guard lock(s_.mutex_);
        s_.link_.kind = kind;
        s_.link_.words = std::move(words);
    }

    StationSession& s_;
    bool appended_ = false;
    std::uint64_t toSend_ = 0; // data frames with bytes: those a server may be sent
};

// What the forwarder tells, as the view's events and notes.
class StationSession::ForwardEvents : public submit::ForwardReport {
public:
    explicit ForwardEvents(StationSession& session) : s_(session) {}

    void waitingForLedger(const std::string& path) override {
        s_.view_.note(path + ": another run holds it; forwarding waits for it, the capture goes "
                             "on");
    }
    void ledgerUnusable(const std::string& path, const std::string& error) override {
        s_.view_.note(path + ": " + error +
                      " Nothing is forwarded; send the frames later with --submit");
    }
    void ledgerProblem(const std::string& path, const std::string& problem) override {
        s_.view_.note(path + ": " + problem);
    }
    void waitingForServer(const std::string& url) override {
        s_.view_.note("forward to " + submit::urlForMessages(url) +
                      ": another run is sending to this server; waiting for its turn");
    }
    void wouldSend(const std::string& url, const submit::FrameRef& f,
                   const submit::Fields& fields) override {
        tell(url, f, Fate::WouldSend, nullptr, 0, &fields);
    }
    void sent(const std::string& url, const submit::FrameRef& f,
              const submit::PostResult& r) override {
        tell(url, f, Fate::Sent, &r);
    }
    void alreadySent(const std::string& url, const submit::FrameRef& f) override {
        tell(url, f, Fate::AlreadySent);
    }
    void retrying(const std::string& url, const submit::FrameRef& f, const submit::PostResult& r,
                  int seconds, bool later) override {
        tell(url, f, later ? Fate::RetryingLater : Fate::Retrying, &r, seconds);
    }
    void setAside(const std::string& url, const submit::FrameRef& f, const submit::PostResult& r,
                  int seconds) override {
        tell(url, f, Fate::SetAside, &r, seconds);
    }
    void noNoradId(const std::string& url, const submit::FrameRef& f) override {
        tell(url, f, Fate::NoNoradId);
    }
    void leftFor(const std::string& url, const submit::FrameRef& f,
                 const submit::PostResult& r) override {
        tell(url, f, Fate::Left, &r);
    }
    void unknown(const std::string& url, const submit::FrameRef& f,
                 const submit::PostResult& r) override {
        tell(url, f, Fate::Unknown, &r);
    }
    void failed(const std::string& url, const submit::FrameRef& f,
                const submit::PostResult& r) override {
        tell(url, f, Fate::Refused, &r);
    }
    void unrecorded(const std::string& url, const submit::FrameRef& f, const submit::PostResult& r,
                    const std::string& error) override {
        tell(url, f, Fate::Unrecorded, &r, 0, nullptr, error);
    }
    void badRow(const std::string& url, const std::string& error) override {
        s_.view_.note("forward to " + submit::urlForMessages(url) + ": " + error);
    }

private:
    void tell(const std::string& url, const submit::FrameRef& f, Fate fate,
              const submit::PostResult* r = nullptr, int seconds = 0,
              const submit::Fields* fields = nullptr, std::string_view error = {}) {
        std::size_t server = 0;
        while (server + 1 < s_.urls_.size() && s_.urls_[server] != url)
            ++server;
        s_.view_.frameAtServer({server, url, s_.firstRowOf(f.file) + rowOf(f.frame.where), f, fate,
                                r, seconds, fields, error});
    }

    StationSession& s_;
};

StationSession::StationSession(StationSettings settings, StationView& view,
                               std::unique_ptr<ClockState> clock)
    : settings_(std::move(settings)), view_(view), urls_(serverUrls(settings_)),
      clock_(clock ? std::move(clock) : systemClockState()) {}

void StationSession::setBeat(LiveClock::duration every, std::function<void()> beat) {
    beatEvery_ = std::min<LiveClock::duration>(every, kBeatEvery);
    beat_ = std::move(beat);
}

void StationSession::checkClock() {
    const ClockSync now = clock_->sync();
    ClockSync before;
    {
        std::lock_guard lock(mutex_);
        before = link_.clock;
        link_.clock = now;
        if (now == ClockSync::NotSynchronised)
            counts_.clockNotSynchronised = true;
    }
    if (now == before)
        return;
    if (now == ClockSync::NotSynchronised)
        view_.note(clockNotSynchronisedText());
    else if (now == ClockSync::Synchronised && before == ClockSync::NotSynchronised)
        view_.note(clockSynchronisedText());
}

StationSession::~StationSession() {
    if (forwarder_ && !forwardingDone_) {
        forwarder_->stopNow(std::chrono::milliseconds(0));
    }
    forwarder_.reset(); // waits for a request under way
}

void StationSession::prepare(const std::function<std::unique_ptr<Waiter>()>& takeWaiter,
                             std::time_t started) {
    if (settings_.source != SourceKind::Serial) {
        std::string error;
        auto server = splitHostPort(settings_.address, defaultPort(settings_.source), error);
        if (!server)
            throw SessionError(error);
        server_ = std::make_unique<HostPort>(std::move(*server));
    }
    if (settings_.source == SourceKind::Serial) {
        try {
            tncInit_ = tncInitBytes(settings_.tncInit);
        } catch (const TncInitError& e) {
            throw SessionError(std::string("--tnc-init: ") + e.what());
        }
    }
    try {
        dir_ = withoutTrailingSeparators(absolutePath(settings_.folder));
    } catch (const IoError& e) {
        throw SessionError(errorBoxText(e.what()));
    }
    name_ = settings_.name.empty() ? captureNameAt(started) : settings_.name;
    if (!urls_.empty()) {
        station_ = stationOf(settings_);
        // A missing authority file would fail every frame; said before anything is recorded.
        if (!settings_.cacert.empty()) {
            try {
                FileHandle::open(settings_.cacert, FileHandle::Kind::Input);
            } catch (const IoError& e) {
                throw SessionError(errorBoxText("--cacert " + settings_.cacert + ": " + e.what()));
            }
        }
        if (settings_.ledger.empty()) {
            try {
                settings_.ledger = submit::Ledger::defaultPath();
            } catch (const std::exception& e) {
                throw SessionError(errorBoxText(e.what()));
            }
        }
        http_ = std::make_unique<submit::SystemHttp>();
    }
    if (server_) {
        try {
            addresses_ = resolveTcp(server_->host, server_->port);
        } catch (const StreamError& e) {
            throw SessionError(e.what());
        }
    }
    waiter_ = takeWaiter();
    try {
        files_ = std::make_unique<CaptureSets>(
            std::make_unique<LiveFiles>(dir_, name_), dir_, settings_.name, settings_.splitAfter,
            [this](const LiveFiles& ended, LiveFiles& started) { switched(ended, started); });
    } catch (const IoError& e) {
        throw SessionError(errorBoxText(e.what()));
    }
    setStarted(files_->current());
    std::lock_guard lock(mutex_);
    const std::string place = settings_.source == SourceKind::Serial
                                  ? settings_.serial.device
                                  : server_->host + ":" + server_->port;
    link_ = {LinkState::Kind::Connecting,
             (settings_.source == SourceKind::Serial ? "opening " : "connecting to ") + place,
             place, ClockSync::Unknown};
}

std::string StationSession::sourceName() const {
    return settings_.source == SourceKind::Serial ? settings_.serial.device
                                                  : server_->host + " port " + server_->port;
}

std::string StationSession::hexPath() const {
    return fileSet().hex;
}

std::string StationSession::csvPath() const {
    return fileSet().csv;
}

FileSet StationSession::fileSet() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void StationSession::setStarted(const LiveFiles& f) {
    std::lock_guard lock(mutex_);
    current_ = {f.kssPath(), f.hexPath(), f.csvPath(), static_cast<std::int64_t>(files_->frames())};
    setRows_.emplace_back(current_.csv, current_.firstRow);
    counts_.sets = files_->sets();
}

std::int64_t StationSession::firstRowOf(const std::string& csvPath) const {
    std::lock_guard lock(mutex_);
    for (auto it = setRows_.rbegin(); it != setRows_.rend(); ++it) {
        if (it->first == csvPath)
            return it->second;
    }
    return 0;
}

// On the capture's thread, between two frames: the set that ended is closed whole.
void StationSession::switched(const LiveFiles& ended, LiveFiles& started) {
    view_.filesEnded(fileSet(), ended.frames());
    setStarted(started);
    if (forwarder_)
        forwarder_->nextFile(started.csvPath());
    view_.filesStarted(fileSet(), true);
}

void StationSession::record(std::uint64_t frameLimit) {
    captureEvents_ = std::make_unique<CaptureEvents>(*this);
    if (!urls_.empty()) {
        forwardEvents_ = std::make_unique<ForwardEvents>(*this);
        submit::ForwardSettings f;
        f.urls = urls_;
        f.station = station_;
        f.dryRun = settings_.dryRun;
        f.csvPath = files_->current().csvPath();
        f.ledgerPath = settings_.ledger;
        f.timeout = settings_.timeout;
        const std::string cacert = settings_.cacert;
        const auto timeout = settings_.timeout;
        forwarder_ = std::make_unique<submit::Forwarder>(
            f,
            [cacert, timeout](std::function<bool()> abandon) {
                return submit::makeSystemPoster({cacert, timeout, std::move(abandon)});
            },
            *forwardEvents_);
        forwarder_->start();
    }
    LiveSource source;
    if (settings_.source == SourceKind::Serial) {
        source.open = [this](Waiter& w) { return openSerial(settings_.serial, w); };
        source.init = tncInit_;
    } else {
        source.open = [this](Waiter& w) { return connectTcp(*addresses_, w); };
        if (settings_.source == SourceKind::Agw)
            source.protocol = LiveProtocol::Agw;
    }
    view_.filesStarted(fileSet(), false);
    checkClock();
    capture_ = std::make_unique<Capture>(std::move(source), *files_, *waiter_, *captureEvents_,
                                         frameLimit);
    capture_->setBeat(beatEvery_, [this] {
        checkClock();
        if (beat_)
            beat_();
    });
    // The counts as the capture left them, however it ended.
    auto counted = [this] {
        std::lock_guard lock(mutex_);
        link_.kind = LinkState::Kind::Stopped;
        link_.words = "stopped";
        counts_.everOpened = capture_->everOpened();
        counts_.frames = files_->frames();
        counts_.kssFrames = files_->kssFrames();
        counts_.sets = files_->sets();
        counts_.bytes = capture_->bytesReceived();
        counts_.reconnections = capture_->reconnections();
        counts_.dropped = capture_->dropped();
        counts_.agwIgnored = capture_->agwIgnored();
    };
    try {
        capture_->run();
    } catch (...) {
        counted();
        throw;
    }
    counted();
}

void StationSession::closeFiles() {
    const std::uint64_t kss = files_->current().kssFrames();
    files_->close();
    if (kss > 0)
        view_.filesEnded(fileSet(), files_->current().frames());
}

bool StationSession::forwarding() const {
    return forwarder_ != nullptr;
}

std::vector<std::int64_t> StationSession::pending() const {
    if (!forwarder_)
        return {};
    return forwarder_->pending();
}

void StationSession::beginForwardingEnd() {
    if (forwarder_)
        forwarder_->beginStop();
}

bool StationSession::forwardingEnded(std::chrono::steady_clock::time_point until) {
    if (!forwarder_)
        return true;
    if (!forwarder_->waitEnded(until))
        return false;
    if (!forwardingDone_) {
        auto counts = forwarder_->stop();
        std::lock_guard lock(mutex_);
        finalCounts_ = std::move(counts);
        forwardingDone_ = true;
    }
    return true;
}

void StationSession::abandonForwarding() {
    if (!forwarder_ || forwardingDone_)
        return;
    auto counts = forwarder_->stopNow(std::chrono::milliseconds(500));
    std::lock_guard lock(mutex_);
    finalCounts_ = std::move(counts);
    forwardingDone_ = true;
}

CaptureCounts StationSession::captureCounts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

std::vector<ServerCounts> StationSession::serverCounts() const {
    std::vector<ServerCounts> all;
    if (!forwarder_)
        return all;
    std::vector<submit::ForwardCounts> counts;
    bool done = false; // read once: a status page asks from a thread of its own
    {
        std::lock_guard lock(mutex_);
        done = forwardingDone_;
        if (done)
            counts = finalCounts_;
    }
    if (counts.empty())
        counts = forwarder_->counts();
    const std::vector<std::int64_t> waiting =
        done ? std::vector<std::int64_t>(counts.size()) : forwarder_->pending();
    for (std::size_t i = 0; i < counts.size(); ++i)
        all.push_back({counts[i], i < waiting.size() ? waiting[i] : 0});
    return all;
}

LinkState StationSession::link() const {
    std::lock_guard lock(mutex_);
    return link_;
}

StationRun::StationRun(StationSettings settings, StationView& view,
                       std::unique_ptr<ClockState> clock)
    : session_(std::move(settings), view, std::move(clock)) {
    thread_ = std::thread([this] { run(); });
}

StationRun::~StationRun() {
    stopNow();
    if (thread_.joinable())
        thread_.join();
}

void StationRun::run() {
    auto finish = [this](const std::string& why) {
        std::lock_guard lock(mutex_);
        failure_ = why;
    };
    try {
        session_.prepare([] { return makeWaiter(std::nullopt); }, std::time(nullptr));
        {
            std::lock_guard lock(mutex_);
            waiter_ = &session_.waiter();
        }
        if (stopped_)
            waiter_->requestStop();
        started_ = true;
        try {
            session_.record();
        } catch (const SourceRefused& e) {
            finish(session_.sourceName() + ": " + e.what());
        } catch (const std::exception& e) {
            finish(errorBoxText(e.what()));
        }
        try {
            session_.closeFiles();
        } catch (const std::exception& e) {
            finish(errorBoxText(e.what()));
        }
        session_.beginForwardingEnd();
        while (!session_.forwardingEnded(std::chrono::steady_clock::now() +
                                         std::chrono::milliseconds(50))) {
            if (abandoned_)
                session_.abandonForwarding();
        }
    } catch (const std::exception& e) {
        finish(errorBoxText(e.what()));
    }
    ended_ = true;
}

void StationRun::stop() {
    stopped_ = true;
    std::lock_guard lock(mutex_);
    if (waiter_)
        waiter_->requestStop();
}

void StationRun::stopNow() {
    abandoned_ = true;
    stop();
}

bool StationRun::ended() const {
    return ended_;
}

bool StationRun::started() const {
    return started_;
}

std::string StationRun::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

} // namespace kisshex::station
