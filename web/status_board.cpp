/*
 * Keeps what a station has received and what each server made of it, and renders that as JSON or
 * as metrics text. Session events update the passes, recent frames, marks and outcomes under
 * mutex_, while the running counters are fetched from the session when a request comes. Servers
 * are known by their index in urls_, which the marks, pass totals and outcomes share. Requests
 * copy what they need under the lock and write their text after releasing it. A version number
 * lets a client that is up to date get no body.
 */
#include "status_board.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

#include "ax25_address.h"
#include "byte_groups.h"
#include "files.h"
#include "frame_sources.h"
#include "frame_table.h"
#include "json_writer.h"
#include "locator.h"
#include "server_url.h"
#include "version.h"
#include "window_words.h"

namespace kisshex::web {

namespace {

using station::Fate;

constexpr std::int64_t kMinuteMillis = 60000;

// Brings a time into the range that is formatted: anything before 1970 shows as its first moment,
// anything too late as kLastMillis.
Millis shownTime(Millis t) {
    return std::clamp<Millis>(t, 0, kLastMillis);
}

// "2027-01-03T16:01:02Z"
std::string isoSeconds(Millis t) {
    // The first 19 characters end at the seconds; the milliseconds are cut off, not rounded.
    return formatIsoMillis(shownTime(t)).substr(0, 19) + "Z";
}

// "2027-01-03T16:01Z"
std::string isoMinute(std::int64_t minute) {
    const std::int64_t most = kLastMillis / kMinuteMillis;
    return formatIsoMillis(std::clamp<std::int64_t>(minute, 0, most) * kMinuteMillis)
               .substr(0, 16) +
           "Z";
}

// The 4-character square of the station's position: never the place itself.
std::string gridOf(const station::StationSettings& s) {
    // A locator that is set wins over the coordinates. If it is not valid the grid is empty, and
    // the coordinates are not tried in its place.
    if (!s.locator.empty()) {
        if (!submit::locatorCentre(s.locator))
            return "";
        // Just the two letters change case: jo62qm becomes JO62.
        std::string grid = s.locator.substr(0, 4);
        for (std::size_t i = 0; i < 2; ++i)
            grid[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(grid[i])));
        return grid;
    }
    const auto lat = submit::sidsCoordinate(s.latitude, submit::Axis::Latitude);
    const auto lon = submit::sidsCoordinate(s.longitude, submit::Axis::Longitude);
    if (!lat || !lon)
        return "";
    return submit::locatorOf(*lat, *lon, 4).value_or("");
}

// Keeps the order of the URLs, so that an index into the result names the same server as in urls_.
std::vector<std::string> shownUrls(const std::vector<std::string>& urls) {
    std::vector<std::string> shown;
    for (const std::string& url : urls)
        shown.push_back(submit::urlWithoutUserInfo(url));
    return shown;
}

// The server has the frame: it took it now or before (or, in a dry run, would be sent it).
bool taken(Fate fate) {
    return fate == Fate::Sent || fate == Fate::AlreadySent || fate == Fate::Unrecorded ||
           fate == Fate::WouldSend;
}

std::string plainHex(std::string_view plain) {
    std::string groups;
    appendByteGroups(plain, groups);
    if (!groups.empty())
        groups.pop_back();
    return groups;
}

// The states in /metrics, in the order they are listed.
constexpr const char* kStates[] = {"sent",         "failed",   "unknown", "refused",
                                   "already_sent", "not_sent", "left"};

// values follows kStates position by position; a state added to one needs its number at the same
// place in the other.
struct ServerNumbers {
    std::int64_t values[std::size(kStates)];
    std::int64_t waiting;
};

// With 5 failures of which 2 were refusals, failed becomes 3. The session's counts are read before
// the refusals are copied, so a refusal in between could make the difference negative; it is held
// at 0. Frames without a NORAD ID appear as not_sent.
ServerNumbers numbersOf(const station::ServerCounts& c, std::int64_t refused) {
    const submit::ForwardCounts& f = c.counts;
    // The forwarder counts a 4xx among its failures; the page tells the two apart.
    return {{f.sent, std::max<std::int64_t>(f.failed - refused, 0), f.unknown, refused,
             f.alreadySent, f.noNoradId, f.left},
            c.waiting};
}

// What the counters are, in one line, to see whether they changed.
std::string stateKey(const SessionState& s) {
    // The key is compared and never parsed. Spaces keep neighbouring numbers apart, so that 1 and
    // 23 do not look like 12 and 3.
    const station::CaptureCounts& c = s.capture;
    std::string key = std::to_string(c.frames) + ' ' + std::to_string(c.kssFrames) + ' ' +
                      std::to_string(c.bytes) + ' ' + std::to_string(c.reconnections) + ' ' +
                      std::to_string(c.sets) + ' ' + std::to_string(static_cast<int>(s.link.kind)) +
                      ' ' + std::to_string(static_cast<int>(s.link.clock)) + ' ' + s.link.words;
    for (const station::ServerCounts& server : s.servers) {
        const submit::ForwardCounts& f = server.counts;
        for (std::int64_t v : {f.sent, f.alreadySent, f.unknown, f.failed, f.left, f.retrying,
                               f.noNoradId, server.waiting})
            key += ' ' + std::to_string(v);
        key += f.answering ? " a" : " n";
        key += f.ledgerFailed ? "l" : "";
    }
    return key;
}

std::string linkWords(const station::LinkState& link) {
    // The clock has a field of its own.
    station::LinkState words = link;
    words.clock = station::ClockSync::Unknown;
    return station::linkText(words);
}

// Writes the columns that the list of recent frames and the single frame have in common, into an
// object the caller has opened and will close. Rows count from 0 and the page from 1, so row 0 is
// shown as n 1; frameJson() turns it back.
void frameColumns(JsonWriter& j, std::int64_t row, Millis received, int port,
                  const std::optional<std::string>& noradId, const std::string& source,
                  const std::string& destination, std::size_t length, const std::string& pass) {
    j.key("n").number(row + 1);
    j.key("time").string(station::timeCell(shownTime(received)));
    j.key("port").number(port);
    j.key("norad");
    if (noradId)
        j.string(*noradId);
    else
        j.null();
    j.key("source").string(source);
    j.key("destination").string(destination);
    j.key("length").number(static_cast<std::int64_t>(length));
    j.key("pass").string(pass);
}

} // namespace

std::int64_t minuteOf(Millis t) {
    // Rounds down on both sides of zero, where plain division would put -1 and 1 in the same
    // minute: -1 gives -1, -60000 gives -1 and -60001 gives -2.
    return t >= 0 ? t / kMinuteMillis : -((-t + kMinuteMillis - 1) / kMinuteMillis);
}

// Counts in a ring of kSlots slots, each holding the minute it stands for. Minutes a multiple of
// kSlots apart share a slot: the later one takes it over and starts again at 1, and the earlier
// one is dropped. The slots are allocated at the first frame, marked with the lowest possible
// minute so that a real one replaces it.
void MinuteCounts::add(std::int64_t minute) {
    if (slots_.empty())
        slots_.assign(kSlots, Slot{std::numeric_limits<std::int64_t>::min(), 0});
    // The remainder of a negative minute is negative, so kSlots is added and the remainder taken
    // again: minute -1 goes to slot kSlots - 1.
    Slot& slot = slots_[static_cast<std::size_t>(((minute % kSlots) + kSlots) % kSlots)];
    if (slot.minute == minute) {
        ++slot.count;
    } else if (slot.minute < minute) {
        slot = {minute, 1};
    } else {
        return; // more than a day before a minute counted since
    }
    newest_ = std::max(newest_.value_or(minute), minute);
}

std::uint32_t MinuteCounts::at(std::int64_t minute) const {
    if (slots_.empty())
        return 0;
    const Slot& slot = slots_[static_cast<std::size_t>(((minute % kSlots) + kSlots) % kSlots)];
    // A slot may still hold a minute from an earlier turn of the ring, and that count must not be
    // given for this one.
    return slot.minute == minute ? slot.count : 0;
}

// The list of servers is fixed here, and later vectors are sized from it. With no server the
// station stays a default one, as there is nobody to send to.
StatusBoard::StatusBoard(const station::StationSettings& settings, Clock clock)
    : clock_(std::move(clock)), urls_(station::serverUrls(settings)), shownUrls_(shownUrls(urls_)),
      station_(urls_.empty() ? submit::Station{} : station::stationOf(settings)),
      grid_(gridOf(settings)), started_(clock_()), outcomes_(urls_.size()) {}

// Does not mark a change by itself; the next request compares the counters it reads through source
// with those last seen.
void StatusBoard::setState(StateSource source) {
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
}

void StatusBoard::setSourceName(std::string name) {
    std::lock_guard lock(mutex_);
    sourceName_ = std::move(name);
    changed();
}

// The link is the session's: each event only says that it changed.
void StatusBoard::sourceReady(const std::string&, bool) {
    std::lock_guard lock(mutex_);
    changed();
}

void StatusBoard::sourceUnavailable(const std::string&) {
    std::lock_guard lock(mutex_);
    changed();
}

void StatusBoard::sourceLost(const std::string&, const std::string&) {
    std::lock_guard lock(mutex_);
    changed();
}

void StatusBoard::sourceSilent(const std::string&) {
    std::lock_guard lock(mutex_);
    changed();
}

void StatusBoard::readDone() {
    std::lock_guard lock(mutex_);
    changed();
}

void StatusBoard::note(const std::string&) {
    std::lock_guard lock(mutex_);
    changed();
}

// Opens a new pass, and closes the one before even if its end was never told. The pass is put
// together before the lock is taken, and the oldest passes go once there are more than
// kPassesKept.
void StatusBoard::filesStarted(const station::FileSet& files, bool) {
    Pass pass;
    pass.files = files;
    const std::size_t slash = files.csv.find_last_of(kNameStarts);
    pass.name = slash == std::string::npos ? files.csv : files.csv.substr(slash + 1);
    // pass1.csv is named pass1; a file called just .csv keeps its name.
    if (pass.name.size() > 4 && pass.name.ends_with(".csv"))
        pass.name.resize(pass.name.size() - 4);
    pass.opened = clock_();
    pass.servers.resize(urls_.size());
    std::lock_guard lock(mutex_);
    if (!passes_.empty())
        passes_.back().open = false;
    passes_.push_back(std::move(pass));
    while (passes_.size() > kPassesKept)
        passes_.pop_front();
    // From here on state() asks the session; before the first set of files it gives empty
    // counters.
    recording_ = true;
    changed();
}

void StatusBoard::filesEnded(const station::FileSet& files, std::uint64_t) {
    std::lock_guard lock(mutex_);
    // Searched from the newest, as the pass that ends is usually the last. A pass already closed
    // or dropped makes no difference.
    for (auto it = passes_.rbegin(); it != passes_.rend(); ++it) {
        if (it->files.csv == files.csv) {
            it->open = false;
            break;
        }
    }
    changed();
}

// Gives the pass that a new frame belongs to; the caller holds mutex_. A frame told before any set
// of files gets a pass without name or CSV path, starting at the next row expected, so that its
// counts have a place.
StatusBoard::Pass& StatusBoard::passForFrame() {
    if (passes_.empty()) {
        Pass pass;
        pass.files.firstRow = rowsTold_;
        pass.opened = clock_();
        pass.servers.resize(urls_.size());
        passes_.push_back(std::move(pass));
    }
    return passes_.back();
}

// Finds the pass that holds a row; the caller holds mutex_. The newest pass that starts at or
// before the row decides. With passes of 40 frames from row 0 and 10 from row 40, row 45 is in the
// second and row 12 in the first, while row 50 is in neither and gives null.
StatusBoard::Pass* StatusBoard::passOfRow(std::int64_t row) {
    for (auto it = passes_.rbegin(); it != passes_.rend(); ++it) {
        if (it->files.firstRow <= row)
            return row < it->files.firstRow + it->frames ? &*it : nullptr;
    }
    return nullptr;
}

void StatusBoard::frameRecorded(const station::RecordedFrame& f) {
    if (f.row < 0)
        return; // another kind of frame: only the session's counters have it
    Frame frame;
    frame.row = f.row;
    frame.received = f.received;
    // The high four bits of a KISS type byte are the port: 0x20 is port 2.
    frame.port = f.frame.type >> 4;
    frame.length = static_cast<std::uint32_t>(f.plain.size());
    // Just the first bytes are kept in memory; frameJson() reads the whole frame back from the CSV
    // file.
    frame.head = std::string(f.plain.substr(0, station::FrameTable::kHeadBytes));
    if (auto addresses = submit::ax25Addresses(f.plain)) {
        frame.source = addresses->source;
        frame.destination = addresses->destination;
    }
    frame.noradId = f.noradId;
    frame.csvOffset = f.csvOffset;
    // Nothing will ever send an empty frame.
    Mark first;
    first.fate = frame.length == 0 ? Fate::Empty : Fate::Waiting;
    frame.marks.resize(urls_.size(), first);
    // Without a NORAD ID or any bytes the frame cannot be sent, so it must not count towards what
    // a pass has left.
    const bool sendable = f.noradId && !f.plain.empty();

    std::lock_guard lock(mutex_);
    Pass& pass = passForFrame();
    const std::int64_t local = f.row - pass.files.firstRow;
    // Notes where each kOffsetEvery-th row of the pass starts in its file. The size test keeps
    // entry i equal to row i * kOffsetEvery: if one of those rows is missed, no later offset is
    // added, and frameJson() reads on from the last good one.
    if (local >= 0 && local % kOffsetEvery == 0 &&
        pass.offsets.size() == static_cast<std::size_t>(local / kOffsetEvery))
        pass.offsets.push_back(f.csvOffset);
    ++pass.frames;
    if (!pass.first)
        pass.first = f.received;
    // The latest time and not the last one told, so a clock that steps back does not shorten the
    // pass.
    pass.last = std::max(pass.last.value_or(f.received), f.received);
    pass.minutes.add(minuteOf(f.received));
    if (sendable) {
        for (PassServer& s : pass.servers)
            ++s.sendable;
    }
    day_.add(minuteOf(f.received));
    frame.passName = pass.name;
    frame.csv = pass.files.csv;
    recent_.push_back(std::move(frame));
    while (recent_.size() > kRecentKept)
        recent_.pop_front();
    // Raised after the frame is in its pass and in recent_, because the early marks applied next
    // look it up in both.
    rowsTold_ = std::max(rowsTold_, f.row + 1);
    // The marks that came before their row, in the order they came.
    if (!early_.empty()) {
        // Stable, because a row may have several marks from one server and the last to come must
        // win.
        const auto later = std::stable_partition(early_.begin(), early_.end(),
                                                 [&](const auto& m) { return m.row < rowsTold_; });
        std::vector<EarlyMark> due(std::make_move_iterator(early_.begin()),
                                   std::make_move_iterator(later));
        early_.erase(early_.begin(), later);
        for (EarlyMark& m : due)
            applyMark(m.row, m.server, std::move(m.mark));
    }
    changed();
}

// Takes what a server's thread reports about one row. The answer and its words are made before the
// lock is taken. The server's outcome is updated at once, even if the row itself is not known yet
// and its mark has to wait.
void StatusBoard::frameAtServer(const station::ServerEvent& e) {
    if (e.server >= urls_.size() || e.row < 0)
        return;
    Mark mark;
    mark.fate = e.fate;
    mark.seconds = e.seconds;
    std::string words;
    if (e.result) {
        mark.hasResult = true;
        mark.status = static_cast<std::uint16_t>(e.result->status);
        // Stored in a byte to keep the marks small; markWords() turns it back into the enum.
        mark.transport = static_cast<std::uint8_t>(e.result->transport);
        mark.answer = submit::describe(*e.result);
        if (!e.error.empty())
            mark.answer += "; the ledger could not be written: " + std::string(e.error);
        words = station::fateWords(e.fate, e.result, e.seconds);
    }
    std::lock_guard lock(mutex_);
    if (e.result) {
        Outcome& outcome = outcomes_[e.server];
        outcome.asked = true;
        // An answer of any kind counts, a refusal too: this tells whether the server can be
        // reached, not whether it took the frame.
        outcome.answering = e.result->transport == submit::PostResult::Transport::Answered;
        outcome.words = std::move(words);
        // Counted here because numbersOf() needs the refusals apart from the other failures.
        if (e.fate == Fate::Refused && submit::isRefusal(*e.result))
            ++outcome.refused;
    }
    // rowsTold_ is one past the highest row told: at 12, a mark for row 11 is applied now and one
    // for row 12 is held. At most kEarlyKept are held, and further ones are dropped.
    if (e.row >= rowsTold_) {
        // A server's thread reads a row as soon as it is written, maybe before it is told here.
        if (early_.size() < kEarlyKept)
            early_.push_back({e.row, e.server, std::move(mark)});
    } else {
        applyMark(e.row, e.server, std::move(mark));
    }
    changed();
}

// Adds a mark to the totals of its pass and then to the frame, with mutex_ held by the caller. The
// totals come first because a pass outlasts its frames in recent_: a late answer for an old frame
// still counts there.
void StatusBoard::applyMark(std::int64_t row, std::size_t server, Mark mark) {
    if (Pass* pass = passOfRow(row); pass && server < pass->servers.size()) {
        if (taken(mark.fate))
            ++pass->servers[server].sent;
        else if (mark.fate == Fate::Refused)
            ++pass->servers[server].refused;
    }
    if (recent_.empty() || row < recent_.front().row || row > recent_.back().row)
        return;
    auto frame = recent_.begin() + (row - recent_.front().row);
    if (frame->row != row)
        frame = std::find_if(recent_.begin(), recent_.end(),
                             [&](const Frame& f) { return f.row == row; });
    if (frame == recent_.end() || server >= frame->marks.size())
        return;
    Mark& kept = frame->marks[server];
    // A state without an attempt keeps the answer of the one before, as the window does.
    if (!mark.hasResult) {
        mark.hasResult = kept.hasResult;
        mark.status = kept.status;
        mark.transport = kept.transport;
        mark.answer = std::move(kept.answer);
    }
    kept = std::move(mark);
}

// Copies the function under the lock and calls it after letting go, so that the board never calls
// into the session while holding mutex_. Callers must not hold the lock either.
SessionState StatusBoard::state() {
    StateSource source;
    {
        std::lock_guard lock(mutex_);
        if (!recording_)
            return {};
        source = source_;
    }
    return source ? source() : SessionState{};
}

// Notices, at each request, the two changes that no event reports: counters that moved in the
// session, and a new minute, which shifts the 24-hour chart even when nothing is received. The
// caller holds mutex_.
void StatusBoard::checkChanges(const std::string& stateText, Millis now) {
    if (stateText != stateSeen_) {
        stateSeen_ = stateText;
        changed();
    }
    if (const std::int64_t minute = minuteOf(now); minute != minuteSeen_) {
        minuteSeen_ = minute;
        changed();
    }
}

namespace {

// Rebuilds the small part of a result that a mark keeps. The words are made when asked for instead
// of being stored with each mark; without a result, a null pointer says there was no attempt.
std::string markWords(station::Fate fate, bool hasResult, std::uint8_t transport,
                      std::uint16_t status, int seconds) {
    submit::PostResult result;
    result.transport = static_cast<submit::PostResult::Transport>(transport);
    result.status = status;
    return station::fateWords(fate, hasResult ? &result : nullptr, seconds);
}

} // namespace

std::optional<std::string> StatusBoard::statusJson(std::optional<std::uint64_t> since) {
    // Read before the lock below, since state() takes the same mutex.
    const SessionState s = state();
    const Millis now = clock_();
    const std::int64_t nowMinute = minuteOf(now);

    // What is shown of a pass, with its minutes already counted out, so that the ring of slots
    // need not be copied.
    struct PassShown {
        std::string name;
        Millis start;
        std::optional<Millis> end;
        bool open;
        std::int64_t frames;
        std::vector<PassServer> servers;
        std::int64_t firstMinute;
        std::vector<std::uint32_t> perMinute;
    };
    std::uint64_t version;
    std::string sourceName;
    std::vector<Frame> recent;
    std::vector<PassShown> passes;
    std::vector<std::uint32_t> day(MinuteCounts::kMinutes);
    std::vector<Outcome> outcomes;
    {
        std::lock_guard lock(mutex_);
        // Must come before the version is compared, or a client could be told that nothing is new
        // when the counters have moved.
        checkChanges(stateKey(s), now);
        if (since && *since == version_)
            return std::nullopt;
        version = version_;
        sourceName = sourceName_;
        recent.assign(recent_.begin(), recent_.end());
        for (const Pass& p : passes_) {
            // A pass without frames starts at the time it was opened and has no end.
            PassShown shown{
                p.name, p.first.value_or(p.opened), p.last, p.open, p.frames, p.servers, 0, {}};
            if (p.last) {
                // A pass from minute 100 to minute 103 gets four entries, quiet minutes included
                // as 0. A longer one keeps its last kMinutes minutes, ending with its latest
                // frame.
                const std::int64_t end = minuteOf(*p.last);
                shown.firstMinute =
                    std::max(minuteOf(*p.first), end - (MinuteCounts::kMinutes - 1));
                for (std::int64_t m = shown.firstMinute; m <= end; ++m)
                    shown.perMinute.push_back(p.minutes.at(m));
            }
            passes.push_back(std::move(shown));
        }
        // The oldest minute is at index 0 and the current one at the end.
        for (std::int64_t i = 0; i < MinuteCounts::kMinutes; ++i)
            day[static_cast<std::size_t>(i)] =
                day_.at(nowMinute - (MinuteCounts::kMinutes - 1) + i);
        outcomes = outcomes_;
    }

    JsonWriter j;
    j.beginObject();
    j.key("version").number(static_cast<std::int64_t>(version));
    j.key("program").string("kisshex " + std::string(kVersion));
    j.key("now").string(isoSeconds(now));
    j.key("started").string(isoSeconds(started_));
    j.key("source").string(sourceName);
    j.key("link").string(linkWords(s.link));
    j.key("link_up").boolean(s.link.kind == station::LinkState::Kind::Connected);
    j.key("clock_synchronised");
    // Null when it is not known, so that the page does not take it for a clock that is wrong.
    if (s.link.clock == station::ClockSync::Unknown)
        j.null();
    else
        j.boolean(s.link.clock == station::ClockSync::Synchronised);
    j.key("clock").string(
        s.link.clock == station::ClockSync::NotSynchronised ? "system clock not synchronised" : "");
    j.key("grid").string(grid_);
    const station::CaptureCounts& c = s.capture;
    j.key("frames").number(static_cast<std::int64_t>(c.frames));
    j.key("counters").beginObject();
    j.key("frames").number(static_cast<std::int64_t>(c.frames));
    j.key("kss_frames").number(static_cast<std::int64_t>(c.kssFrames));
    j.key("bytes").number(static_cast<std::int64_t>(c.bytes));
    j.key("reconnections").number(static_cast<std::int64_t>(c.reconnections));
    j.key("sets").number(static_cast<std::int64_t>(c.sets));
    j.endObject();

    j.key("servers").beginArray();
    for (std::size_t i = 0; i < urls_.size(); ++i) {
        // The session may list fewer servers than urls_, as it does before recording starts; the
        // missing ones count as zeros.
        const ServerNumbers n = numbersOf(
            i < s.servers.size() ? s.servers[i] : station::ServerCounts{}, outcomes[i].refused);
        j.beginObject();
        j.key("url").string(shownUrls_[i]);
        j.key("sent").number(n.values[0]);
        j.key("waiting").number(n.waiting);
        // Starts at 1 because sent, the first state, is written above.
        for (std::size_t k = 1; k < std::size(kStates); ++k)
            j.key(kStates[k]).number(n.values[k]);
        j.key("answering");
        // Null until the server has given a first result, as false would say that it failed.
        if (outcomes[i].asked)
            j.boolean(outcomes[i].answering);
        else
            j.null();
        j.key("last_answer").string(outcomes[i].words);
        j.endObject();
    }
    j.endArray();

    j.key("recent").beginArray();
    for (std::size_t i = 0; i < recent.size(); ++i) {
        const Frame& f = recent[i];
        j.beginObject();
        frameColumns(j, f.row, f.received, f.port, f.noradId, f.source, f.destination, f.length,
                     f.passName);
        j.key("head").string(station::firstBytesCell(f.head, f.length));
        j.key("servers").beginObject();
        for (std::size_t k = 0; k < f.marks.size() && k < urls_.size(); ++k) {
            const Mark& m = f.marks[k];
            j.key(shownUrls_[k])
                .string(markWords(m.fate, m.hasResult, m.transport, m.status, m.seconds));
        }
        j.endObject();
        j.endObject();
    }
    j.endArray();

    j.key("passes").beginArray();
    for (const PassShown& p : passes) {
        j.beginObject();
        j.key("name").string(p.name);
        j.key("start").string(isoSeconds(p.start));
        j.key("end");
        // The end is the time of the latest frame, so an open pass has one too.
        if (p.end)
            j.string(isoSeconds(*p.end));
        else
            j.null();
        j.key("open").boolean(p.open);
        j.key("frames").number(p.frames);
        j.key("servers").beginObject();
        for (std::size_t k = 0; k < p.servers.size() && k < urls_.size(); ++k) {
            const PassServer& ps = p.servers[k];
            j.key(shownUrls_[k]).beginObject();
            j.key("sent").number(ps.sent);
            j.key("refused").number(ps.refused);
            // Of 10 frames that can be sent, 6 taken and 1 refused leave 3; never shown below 0.
            j.key("left").number(std::max<std::int64_t>(ps.sendable - ps.sent - ps.refused, 0));
            j.endObject();
        }
        j.endObject();
        j.key("per_minute").beginArray();
        for (std::size_t m = 0; m < p.perMinute.size(); ++m) {
            j.beginObject();
            j.key("minute").string(isoMinute(p.firstMinute + static_cast<std::int64_t>(m)));
            j.key("frames").number(p.perMinute[m]);
            j.endObject();
        }
        j.endArray();
        j.endObject();
    }
    j.endArray();

    j.key("last_24h").beginArray();
    for (std::int64_t i = 0; i < MinuteCounts::kMinutes; ++i) {
        j.beginObject();
        j.key("minute").string(isoMinute(nowMinute - (MinuteCounts::kMinutes - 1) + i));
        j.key("frames").number(day[static_cast<std::size_t>(i)]);
        j.endObject();
    }
    j.endArray();
    j.endObject();
    return j.take();
}

// Answers for one frame, numbered from 1 as on the page. A recent frame gives its own offset and
// marks; an older one is reached through its pass. Either way the bytes come from the CSV file.
// When it returns nothing, why says what went wrong.
std::optional<std::string> StatusBoard::frameJson(std::int64_t n, std::string& why) {
    const std::int64_t row = n - 1;
    std::optional<Frame> kept;
    std::string csv, passName;
    std::uint64_t offset = 0, after = 0;
    {
        std::lock_guard lock(mutex_);
        if (!recent_.empty() && row >= recent_.front().row && row <= recent_.back().row) {
            for (const Frame& f : recent_) {
                if (f.row == row)
                    kept = f;
            }
        }
        if (kept) {
            csv = kept->csv;
            passName = kept->passName;
            offset = kept->csvOffset;
        } else {
            const Pass* pass = row >= 0 ? passOfRow(row) : nullptr;
            if (!pass || pass->offsets.empty()) {
                why = "frame " + std::to_string(n) + " is not known";
                return std::nullopt;
            }
            const std::int64_t local = row - pass->files.firstRow;
            // Takes the last noted offset at or before the row and counts the rows still to skip.
            // If kOffsetEvery were 100, row 230 of a pass would start at entry 2 and skip 30; were
            // only entries 0 and 1 noted, it would start at 1 and skip 130.
            const std::size_t at =
                std::min(static_cast<std::size_t>(local / kOffsetEvery), pass->offsets.size() - 1);
            offset = pass->offsets[at];
            after =
                static_cast<std::uint64_t>(local) - at * static_cast<std::uint64_t>(kOffsetEvery);
            csv = pass->files.csv;
            passName = pass->name;
        }
    }

    submit::SubmitFrame frame;
    // The file is read without the lock, so a slow disk does not hold up the events. It may be
    // gone or changed by now, and then the exception becomes the message.
    try {
        submit::frameLogRow(station::csvRowAt(csv, offset, after), "line", frame);
    } catch (const std::exception& e) {
        why = "frame " + std::to_string(n) + " cannot be read back from " + passName +
              ".csv: " + e.what();
        return std::nullopt;
    }
    // A row without a port is shown as port 0, while sidsFields() below gets it as missing.
    const int port = frame.port.value_or(0);
    std::optional<std::string> noradId;
    std::string source, destination;
    if (auto addresses = submit::ax25Addresses(frame.plain)) {
        source = addresses->source;
        destination = addresses->destination;
    }
    // Worked out again from the station's settings and the bytes, not taken from the recorded
    // frame.
    if (!frame.plain.empty())
        noradId = submit::noradIdFor(station_, frame.plain, port);

    JsonWriter j;
    j.beginObject();
    frameColumns(j, row, frame.received, port, noradId, source, destination, frame.plain.size(),
                 passName);
    j.key("hex").string(plainHex(frame.plain));
    j.key("fields").beginObject();
    // The fields that would be sent; the object stays empty with no server or no NORAD ID.
    if (!urls_.empty() && noradId) {
        for (const auto& [name, value] :
             submit::sidsFields(station_, *noradId, frame.received, frame.plain, frame.port)) {
            // The station's place is shown as its grid square only.
            if (name != "latitude" && name != "longitude")
                j.key(name).string(value);
        }
    }
    j.endObject();
    j.key("servers").beginObject();
    // Marks are kept for recent frames alone, so an older frame has an empty object here.
    if (kept) {
        for (std::size_t k = 0; k < kept->marks.size() && k < urls_.size(); ++k) {
            const Mark& m = kept->marks[k];
            j.key(shownUrls_[k]).beginObject();
            j.key("state").string(markWords(m.fate, m.hasResult, m.transport, m.status, m.seconds));
            j.key("answer").string(m.answer);
            j.endObject();
        }
    }
    j.endObject();
    j.endObject();
    return j.take();
}

namespace {

// In the Prometheus text format a label value needs these three escaped; a raw quote or newline
// would break off the line.
void escapeLabel(std::string& out, std::string_view value) {
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

// The help and type lines come once per metric, ahead of its samples.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void sample(std::string& out, const std::string& name, std::int64_t value) {
    out += name + " " + std::to_string(value) + "\n";
}

} // namespace

// Gives the counters in the Prometheus text format. It checks for changes as statusJson() does, so
// a scrape can also move the version on.
std::string StatusBoard::metricsText() {
    const SessionState s = state();
    std::vector<Outcome> outcomes;
    {
        std::lock_guard lock(mutex_);
        checkChanges(stateKey(s), clock_());
        outcomes = outcomes_;
    }
    const station::CaptureCounts& c = s.capture;
    std::string out;
    auto counter = [&](const char* name, const char* help, std::uint64_t value) {
        family(out, name, "counter", help);
        sample(out, name, static_cast<std::int64_t>(value));
    };
    counter("kisshex_frames_total", "Data frames recorded.", c.frames);
    counter("kisshex_kiss_frames_total", "Frames of every kind recorded to the .KSS files.",
            c.kssFrames);
    counter("kisshex_bytes_total", "Bytes received from the TNC.", c.bytes);
    counter("kisshex_reconnections_total", "Times the link to the TNC was made again.",
            c.reconnections);
    counter("kisshex_sets_total", "Sets of files made.", c.sets);
    family(out, "kisshex_link_up", "gauge", "1 while the TNC is connected (or its line open).");
    sample(out, "kisshex_link_up", s.link.kind == station::LinkState::Kind::Connected);
    family(out, "kisshex_clock_synchronised", "gauge",
           "1 while the system clock is synchronised, 0 when not; absent when unknown.");
    // The help and type lines stay and the sample is left out, since 0 would mean a clock known to
    // be wrong.
    if (s.link.clock != station::ClockSync::Unknown)
        sample(out, "kisshex_clock_synchronised", s.link.clock == station::ClockSync::Synchronised);

    std::vector<std::string> labels;
    // Made once, in the order of urls_, for the three metrics below that are given per server.
    for (const std::string& url : shownUrls_) {
        std::string label = "server=\"";
        escapeLabel(label, url);
        labels.push_back(label + "\"");
    }
    family(out, "kisshex_server_frames_total", "counter",
           "Frames by what became of them at each server.");
    for (std::size_t i = 0; i < urls_.size(); ++i) {
        const ServerNumbers n = numbersOf(
            i < s.servers.size() ? s.servers[i] : station::ServerCounts{}, outcomes[i].refused);
        for (std::size_t k = 0; k < std::size(kStates); ++k)
            sample(out,
                   "kisshex_server_frames_total{" + labels[i] + ",state=\"" + kStates[k] + "\"}",
                   n.values[k]);
    }
    family(out, "kisshex_server_waiting", "gauge", "Frames waiting to be sent to each server.");
    for (std::size_t i = 0; i < urls_.size(); ++i)
        sample(out, "kisshex_server_waiting{" + labels[i] + "}",
               i < s.servers.size() ? s.servers[i].waiting : 0);
    family(out, "kisshex_server_answering", "gauge",
           "1 when the server answered its latest request, 0 when not; absent before any.");
    for (std::size_t i = 0; i < urls_.size(); ++i) {
        if (outcomes[i].asked)
            sample(out, "kisshex_server_answering{" + labels[i] + "}", outcomes[i].answering);
    }
    family(out, "kisshex_start_time_seconds", "gauge",
           "When the station started, in seconds since 1970-01-01 UTC.");
    // sample() takes whole numbers, so this line is written by hand to keep the milliseconds:
    // 1700000000123 gives 1700000000.123.
    char start[32];
    std::snprintf(start, sizeof start, "%.3f", static_cast<double>(started_) / 1000.0);
    out += std::string("kisshex_start_time_seconds ") + start + "\n";
    return out;
}

} // namespace kisshex::web
