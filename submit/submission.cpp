#include "submission.h"

#include <unordered_map>

#include "io_error.h"

namespace kisshex::submit {

namespace {

enum class Outcome { Sent, Unknown, Failed };

} // namespace

SubmitCounts submitFrames(const std::vector<InputFrames>& inputs, const SubmitSettings& settings,
                          Poster& poster, Ledger& ledger, SubmitReport& report,
                          const SubmitHooks& hooks) {
    SubmitCounts counts;
    long total = 0;
    for (const InputFrames& input : inputs)
        total += static_cast<long>(input.frames.size());
    long done = 0;
    // The receptions met in this run and what became of them: the same frame at the same time
    // (a file given twice, or repeated under one --time) goes out once.
    std::unordered_map<std::string, Outcome> met;

    for (const InputFrames& input : inputs) {
        for (const SubmitFrame& frame : input.frames) {
            if (hooks.stopRequested()) {
                counts.notTried = total - done;
                return counts;
            }
            ++done;
            const Fields fields = sidsFields(settings.station, frame.received, frame.plain);
            const std::string& timestamp = fields[2].second;
            const FrameRef ref{input.name, frame, timestamp};
            if (frame.plain.empty()) {
                report.empty(ref);
                ++counts.empty;
                continue;
            }
            const LedgerKey key{settings.url, settings.station.noradId, timestamp,
                                fields[3].second};
            if (ledger.contains(key)) {
                report.alreadySent(ref);
                ++counts.alreadySent;
                continue;
            }
            std::string metKey = key.timestamp + '\n' + key.hex;
            if (auto it = met.find(metKey); it != met.end()) {
                report.repeated(ref);
                if (it->second == Outcome::Sent)
                    ++counts.alreadySent;
                else if (it->second == Outcome::Unknown)
                    ++counts.unknown;
                else
                    ++counts.failed;
                continue;
            }
            if (settings.dryRun) {
                report.wouldSend(ref, settings.url, fields);
                ++counts.sent;
                met.emplace(std::move(metKey), Outcome::Sent);
                continue;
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
                        return counts;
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
                    if (!hooks.stopRequested() && hooks.wait(seconds))
                        continue;
                    report.failed(ref, result, true);
                    ++counts.failed;
                } else {
                    report.failed(ref, result, false);
                    ++counts.failed;
                }
                break;
            }
            met.emplace(std::move(metKey), outcome);
        }
    }
    return counts;
}

} // namespace kisshex::submit
