#include "submission.h"

#include <algorithm>
#include <optional>

#include "io_error.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kisshex::submit {

namespace {

std::uint64_t mixA(std::uint64_t h) { // splitmix64's finaliser
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

std::uint64_t mixB(std::uint64_t h) { // murmur3's
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

// Frames are checked and sent in groups: a group ends after this many frames or bytes, so the
// send holds one group and the check keeps one digest per group.
constexpr long kGroupFrames = 4096;
constexpr std::size_t kGroupBytes = 1024 * 1024;

class GroupDigest {
public:
    /// Takes a frame; true when it ends a group.
    bool add(const RepeatFinder::Key& key, std::size_t bytes) {
        digest_ = mixA(digest_ ^ key.a) + key.b;
        ++frames_;
        bytes_ += bytes;
        return frames_ == kGroupFrames || bytes_ >= kGroupBytes;
    }
    bool empty() const { return frames_ == 0; }
    /// The group's digest; starts the next group.
    std::uint64_t take() {
        const std::uint64_t d = mixB(digest_ ^ static_cast<std::uint64_t>(frames_));
        *this = GroupDigest();
        return d;
    }

private:
    std::uint64_t digest_ = 0;
    long frames_ = 0;
    std::size_t bytes_ = 0;
};

} // namespace

RepeatFinder::Key RepeatFinder::keyOf(Millis received, std::string_view plain) {
    // XXH3's 128 bits: a key two receptions share would pass one over as a repeat.
    const XXH128_hash_t h =
        XXH3_128bits_withSeed(plain.data(), plain.size(), static_cast<XXH64_hash_t>(received));
    return {h.low64, h.high64};
}

RepeatFinder::RepeatFinder(unsigned filterBits)
    : filter_(std::size_t{1} << (filterBits - 6)),
      filterMask_((std::uint64_t{1} << filterBits) - 1) {}

bool RepeatFinder::filterHas(const Key& key, bool insert) {
    bool has = true;
    for (std::uint64_t i = 0; i < 4; ++i) {
        const std::uint64_t bit = (key.a + i * key.b) & filterMask_;
        std::uint64_t& word = filter_[bit >> 6];
        const std::uint64_t mask = std::uint64_t{1} << (bit & 63);
        has = has && (word & mask);
        if (insert)
            word |= mask;
    }
    return has;
}

void RepeatFinder::note(const Key& key) {
    if (!filterHas(key, true))
        return;
    maybeRepeated_.push_back(key);
    // The same frame met again and again adds a key each time; the copies go now and then.
    if (maybeRepeated_.size() >= 2 * compacted_ + 1024)
        compact();
}

void RepeatFinder::compact() {
    std::sort(maybeRepeated_.begin(), maybeRepeated_.end());
    maybeRepeated_.erase(std::unique(maybeRepeated_.begin(), maybeRepeated_.end()),
                         maybeRepeated_.end());
    compacted_ = maybeRepeated_.size();
}

void RepeatFinder::endCheck() {
    compact();
    maybeRepeated_.shrink_to_fit();
    filter_ = {};
    filter_.shrink_to_fit();
    outcomes_.assign(maybeRepeated_.size(), Outcome::NotMet);
}

RepeatFinder::Outcome RepeatFinder::outcome(const Key& key) const {
    const auto it = std::lower_bound(maybeRepeated_.begin(), maybeRepeated_.end(), key);
    if (it == maybeRepeated_.end() || *it != key)
        return Outcome::NotMet; // met once only
    return outcomes_[static_cast<std::size_t>(it - maybeRepeated_.begin())];
}

void RepeatFinder::setOutcome(const Key& key, Outcome outcome) {
    const auto it = std::lower_bound(maybeRepeated_.begin(), maybeRepeated_.end(), key);
    if (it != maybeRepeated_.end() && *it == key)
        outcomes_[static_cast<std::size_t>(it - maybeRepeated_.begin())] = outcome;
}

LedgerKey ledgerKeyOf(const std::string& url, const Fields& fields) {
    return {url, fields[0].second, fields[2].second, fields[3].second};
}

void Submission::check(const std::string& name, std::unique_ptr<FrameSource> source) {
    Input input{name, std::move(source), 0, {}, {}};
    GroupDigest group;
    input.outside = input.source->read([&](const SubmitFrame& frame) {
        const RepeatFinder::Key key = RepeatFinder::keyOf(frame.received, frame.plain);
        if (!frame.plain.empty())
            repeats_.note(key);
        ++input.frames;
        if (group.add(key, frame.plain.size()))
            input.groups.push_back(group.take());
        return true;
    });
    if (!group.empty())
        input.groups.push_back(group.take());
    inputs_.push_back(std::move(input));
}

long Submission::frames() const {
    long frames = 0;
    for (const Input& input : inputs_)
        frames += input.frames;
    return frames;
}

SubmitCounts Submission::send(const SubmitSettings& settings, Poster& poster, Ledger& ledger,
                              SubmitReport& report, const SubmitHooks& hooks) {
    using Outcome = RepeatFinder::Outcome;
    repeats_.endCheck();
    SubmitCounts counts;
    long total = 0;
    for (const Input& input : inputs_) {
        total += input.frames;
        counts.strayBytes += input.outside.strayBytes;
        counts.unfinished += input.outside.unfinished;
    }
    long done = 0;
    bool ended = false; // stopped, or the ledger failed
    bool told = false;
    const std::function<void()> waitingForTurn = [&] {
        if (!told)
            report.waitingForServer(settings.url);
        told = true;
    };
    const std::function<bool()> keepWaiting = [&] { return !hooks.stopRequested(); };

    // One frame; false when the run ends.
    auto submit = [&](const std::string& name, const SubmitFrame& frame,
                      const RepeatFinder::Key& repeatKey) {
        if (hooks.stopRequested()) {
            counts.notTried = total - done;
            return false;
        }
        ++done;
        const std::string timestamp = formatIsoMillis(frame.received);
        const FrameRef ref{name, frame, timestamp};
        if (frame.plain.empty()) {
            report.empty(ref);
            ++counts.empty;
            return true;
        }
        const auto noradId = noradIdFor(settings.station, frame.plain, frame.port);
        if (!noradId) {
            report.noNoradId(ref);
            ++counts.noNoradId;
            return true;
        }
        const Fields fields =
            sidsFields(settings.station, *noradId, frame.received, frame.plain, frame.port);
        const LedgerKey key = ledgerKeyOf(settings.url, fields);
        // The server's turn: no other run checks or sends a frame to it meanwhile.
        std::optional<Ledger::Turn> turn;
        auto takeTurn = [&] {
            turn = ledger.turn(settings.url, waitingForTurn, keepWaiting);
            return turn.has_value();
        };
        auto stoppedHere = [&] {
            counts.notTried = total - done + 1;
            return false;
        };
        try {
            if (!takeTurn())
                return stoppedHere();
            if (ledger.contains(key)) {
                report.alreadySent(ref);
                ++counts.alreadySent;
                return true;
            }
            if (!settings.retryRefused && ledger.refused(key)) {
                report.refusedBefore(ref);
                ++counts.passedOver;
                return true;
            }
        } catch (const LedgerError&) {
            return stoppedHere(); // asked to stop while another run wrote its line
        }
        // The same frame at the same time (a file given twice, or repeated under one --time)
        // goes out once.
        if (const Outcome earlier = repeats_.outcome(repeatKey); earlier != Outcome::NotMet) {
            report.repeated(ref);
            if (earlier == Outcome::Sent)
                ++counts.alreadySent;
            else if (earlier == Outcome::Unknown)
                ++counts.unknown;
            else
                ++counts.failed;
            return true;
        }
        if (settings.dryRun) {
            report.wouldSend(ref, settings.url, fields);
            ++counts.sent;
            repeats_.setOutcome(repeatKey, Outcome::Sent);
            return true;
        }

        const std::string body = formEncode(fields);
        Outcome outcome = Outcome::Failed;
        for (std::size_t attempt = 0;; ++attempt) {
            const PostResult result = poster.post(settings.url, body);
            const Verdict verdict = verdictOf(result);
            if (verdict == Verdict::Accepted) {
                try {
                    ledger.record(key, hooks.now(), result.status);
                } catch (const IoError& e) {
                    // Every later frame would be sent unrecorded too.
                    report.unrecorded(ref, result, errorBoxText(e.what()));
                    ++counts.sent;
                    counts.ledgerFailed = true;
                    counts.notTried = total - done;
                    return false;
                }
                report.sent(ref, result);
                ++counts.sent;
                outcome = Outcome::Sent;
            } else if (verdict == Verdict::Unknown) {
                report.unknown(ref, result);
                ++counts.unknown;
                outcome = Outcome::Unknown;
            } else if (verdict == Verdict::Retry && attempt < kRetryWaitSeconds.size()) {
                const int seconds = kRetryWaitSeconds[attempt];
                report.retrying(ref, result, seconds);
                // Other runs may send to the server while this one waits; one of them may
                // send this very frame.
                turn.reset();
                bool again = !hooks.stopRequested() && hooks.wait(seconds);
                try {
                    again = again && takeTurn();
                    if (again && ledger.contains(key)) {
                        report.alreadySent(ref);
                        ++counts.alreadySent;
                        outcome = Outcome::Sent;
                        break;
                    }
                } catch (const LedgerError&) {
                    again = false;
                }
                if (again)
                    continue;
                report.failed(ref, result, true);
                ++counts.failed;
            } else {
                // Refused: no later run sends it to this server again unless asked.
                if (isRefusal(result)) {
                    try {
                        ledger.recordRefusal(key, hooks.now(), result.status);
                    } catch (const IoError&) {
                        // The refusal is not kept: a later run sends the frame again.
                    }
                }
                report.failed(ref, result, false);
                ++counts.failed;
            }
            break;
        }
        repeats_.setOutcome(repeatKey, outcome);
        return true;
    };

    for (Input& input : inputs_) {
        // Nothing to send, and a capture that recorded nothing may have removed it since.
        if (input.frames == 0)
            continue;
        struct Held {
            SubmitFrame frame;
            RepeatFinder::Key key;
        };
        std::vector<Held> held; // the group read but not yet sent
        GroupDigest group;
        std::size_t groupNo = 0;
        long read = 0, sent = 0; // of this input
        bool changed = false;
        // Sends the group once it is known to be the one checked.
        auto sendGroup = [&] {
            if (groupNo >= input.groups.size() || group.take() != input.groups[groupNo++]) {
                changed = true;
                return false;
            }
            for (const Held& h : held) {
                if (!submit(input.name, h.frame, h.key)) {
                    ended = true;
                    return false;
                }
                ++sent;
            }
            held.clear();
            return true;
        };
        std::string why;
        try {
            input.source->read([&](const SubmitFrame& frame) {
                if (read == input.frames)
                    return false; // added since the check
                ++read;
                const RepeatFinder::Key key = RepeatFinder::keyOf(frame.received, frame.plain);
                held.push_back({frame, key});
                return !group.add(key, frame.plain.size()) || sendGroup();
            });
        } catch (const std::exception& e) {
            changed = true;
            why = errorBoxText(e.what());
        }
        if (!changed && !ended && !group.empty())
            sendGroup();
        if (ended)
            return counts;
        if (changed || read < input.frames) {
            const long notSent = input.frames - sent;
            report.changed(input.name, notSent, why);
            counts.changedNotSent += notSent;
            done += notSent;
        }
    }
    return counts;
}

} // namespace kisshex::submit
