// The live capture's framer on fuzzed streams, checked against the byte-at-a-time model of the
// tests (model::liveFraming): the same frames and counts whether each connection's bytes come
// whole, a byte at a time or in random pieces; no frame past the bound; the memory it keeps no
// more than the bound allows, however long the streams; and a receiver that says stop gets no
// frame after. The bound is small, so that the fuzzer meets it.
//
// Input: a byte for the bound (0 to 63), a byte seeding the pieces, a byte for the frame to stop
// at, then each connection as a length byte and that many bytes of its stream.

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "live_framer.h"

namespace {

using namespace kisshex;
using namespace kisshex::fuzz;

enum class Pieces { Whole, ByteAtATime, Random };

model::Framing frameAll(const std::vector<std::string>& connections, std::size_t bound,
                        Pieces pieces, std::uint8_t seed) {
    LiveFramer framer(bound);
    model::Framing out;
    std::minstd_rand random(seed + 1u);
    const std::function<bool(const LiveFrame&)> take = [&](const LiveFrame& f) {
        require(f.escaped.size() <= bound, "no frame is past the bound");
        out.frames.push_back({f.type, std::string(f.escaped)});
        return true;
    };
    for (const std::string& stream : connections) {
        const std::string_view s = stream;
        for (std::size_t at = 0; at < s.size();) {
            std::size_t n = s.size() - at;
            if (pieces == Pieces::ByteAtATime)
                n = 1;
            else if (pieces == Pieces::Random)
                n = std::min<std::size_t>(n, 1 + random() % 17);
            require(framer.feed(s.substr(at, n), take), "a receiver that takes all is fed all");
            at += n;
            require(framer.heldBytes() <= 2 * bound + 32, "the memory kept stays within the bound");
        }
        framer.connectionEnded();
    }
    out.unfinished = framer.dropped().unfinished;
    out.oversized = framer.dropped().oversized;
    out.strayBytes = framer.dropped().strayBytes;
    return out;
}

bool same(const model::Framing& a, const model::Framing& b) {
    return a.frames == b.frames && a.unfinished == b.unfinished && a.oversized == b.oversized &&
           a.strayBytes == b.strayBytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteSource in(data, size);
    const std::size_t bound = in.byte() % 64;
    const std::uint8_t seed = in.byte();
    const std::size_t stopAt = in.byte();
    std::vector<std::string> connections;
    while (in.remaining() > 0)
        connections.push_back(in.bytes(in.byte()));

    const model::Framing want = model::liveFraming(connections, bound);
    require(same(frameAll(connections, bound, Pieces::Whole, seed), want),
            "fed whole, the framer gives the model's frames and counts");
    require(same(frameAll(connections, bound, Pieces::ByteAtATime, seed), want),
            "fed a byte at a time, the framer gives the model's frames and counts");
    require(same(frameAll(connections, bound, Pieces::Random, seed), want),
            "fed in random pieces, the framer gives the model's frames and counts");

    // A receiver that stops at frame `stopAt` (counted from 1; 0 never stops).
    LiveFramer framer(bound);
    std::size_t given = 0;
    bool stopped = false;
    for (const std::string& stream : connections) {
        stopped = !framer.feed(stream, [&](const LiveFrame& f) {
            require(given < want.frames.size() &&
                        want.frames[given] == model::TypedFrame{f.type, std::string(f.escaped)},
                    "the frames before a stop are the model's");
            return ++given != stopAt;
        });
        if (stopped)
            break;
        framer.connectionEnded();
    }
    require(stopped == (stopAt != 0 && stopAt <= want.frames.size()),
            "the framer stops exactly when the receiver says so");
    require(given == (stopped ? stopAt : want.frames.size()), "no frame comes after a stop");
    return 0;
}
