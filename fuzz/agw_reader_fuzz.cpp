// The AGW reader on fuzzed bytes, fed whole, a byte at a time and in random pieces: it finds the
// frames, the version answers and the ignored frames of a byte-at-a-time model, never a frame
// past the bound, and each frame becomes the KISS frame of the model. Each input is tried two
// ways: its bytes as they stand, as up to three connections; and as AGW frames built from its
// bytes (mostly raw frames, with version answers, other kinds, lengths over the bound and
// connections cut anywhere), which reach far deeper than bytes whose lengths rarely fit.

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "agw.h"
#include "fuzz_support.h"

namespace {

using namespace kisshex;
using namespace kisshex::fuzz;

enum class Pieces { Whole, ByteAtATime, Random };

// Feeds the connections to a reader in the pieces asked for and checks each frame against the
// model's as it comes, without a copy: the runs are dominated by allocations under the
// sanitizers.
void checkPieces(const std::vector<std::string>& connections, std::size_t bound, Pieces pieces,
                 std::uint32_t seed, const model::AgwReading& want) {
    AgwReader reader(bound);
    std::minstd_rand random(seed);
    std::size_t frames = 0;
    std::string escaped;
    // Made once: a lambda passed as it stands would become a std::function at every feed.
    const std::function<bool(const AgwRawFrame&)> onFrame = [&](const AgwRawFrame& f) {
        require(f.port <= kAgwMaxPort, "a frame's port fits a KISS type byte");
        require(f.ax25.size() + 1 <= bound, "no frame holds more than the bound");
        require(frames < want.frames.size() && f.port == want.frames[frames].port &&
                    f.ax25 == want.frames[frames].ax25,
                "the frames are the model's, whatever the pieces");
        if (pieces == Pieces::Whole) {
            const LiveFrame kiss = kissFrameOf(f, escaped);
            require(kiss.type == f.port << 4 && kiss.escaped == model::escape(f.ax25),
                    "a frame becomes the KISS frame of its port, escaped as the model escapes");
        }
        ++frames;
        return true;
    };
    for (std::size_t c = 0; c < connections.size(); ++c) {
        const std::string_view stream = connections[c];
        for (std::size_t at = 0; at < stream.size();) {
            std::size_t n = stream.size() - at;
            if (pieces == Pieces::ByteAtATime)
                n = 1;
            else if (pieces == Pieces::Random)
                n = std::min(n, std::size_t{1} + random() % (random() % 4 == 0 ? 300 : 40));
            const AgwFeed result = reader.feed(stream.substr(at, n), onFrame);
            require(result != AgwFeed::Stopped, "the reader stops only when asked");
            if (result == AgwFeed::Broken)
                break;
            at += n;
        }
        require(reader.versionAnswered() == want.versionAnswered[c],
                "the version answers are the model's, whatever the pieces");
        reader.connectionEnded();
    }
    const AgwIgnored& ignored = reader.ignored();
    require(frames == want.frames.size(), "every frame of the model is found");
    require(ignored.otherKinds == want.otherKinds && ignored.empty == want.empty &&
                ignored.highPorts == want.highPorts && ignored.unfinished == want.unfinished &&
                ignored.broken == want.broken,
            "the frames ignored are the model's, whatever the pieces");
}

void check(const std::vector<std::string>& connections, std::size_t bound, std::uint32_t seed) {
    const model::AgwReading want = model::agwReading(connections, bound);
    for (Pieces pieces : {Pieces::Whole, Pieces::ByteAtATime, Pieces::Random})
        checkPieces(connections, bound, pieces, seed, want);
}

// AGW frames built from the fuzzer's bytes: a selector, then a frame of the kind it picks.
std::vector<std::string> buildConnections(ByteSource& src, std::size_t bound) {
    std::vector<std::string> connections(1);
    while (src.remaining() > 0) {
        const std::uint8_t s = src.byte();
        const std::uint8_t p = src.byte();
        const int port = p < 0xE0 ? p % 17 : p; // now and then a port above 15
        std::string& stream = connections.back();
        switch (s % 8) {
        case 5:
            stream += model::agwFrame(port, 'R', src.bytes(src.byte() % 9));
            break;
        case 6: {
            const char kind = static_cast<char>((s & 8 ? 'a' : 'A') + (s / 16) % 26);
            stream += model::agwFrame(port, kind, src.bytes(src.byte()));
            break;
        }
        case 7:
            if (s & 8) { // a length over the bound, and whatever follows on its connection
                stream +=
                    model::agwHeader(port, 'K', static_cast<std::uint32_t>(bound + 1 + s / 16));
            } else { // the connection ends, cut anywhere in its last bytes
                stream.resize(stream.size() - std::min<std::size_t>(stream.size(), s / 16));
                connections.emplace_back();
            }
            break;
        default: // a raw frame, the TNC's byte included in its data
            stream += model::agwFrame(port, 'K', src.bytes(src.byte()), s / 8, "N0CALL", "APRS");
            break;
        }
    }
    return connections;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteSource src(data, size);
    const std::uint8_t mode = src.byte();
    const std::uint8_t b = src.byte();
    // Small bounds reach the frames past the bound; the real one is the capture's.
    const std::size_t bound = mode & 1 ? kLiveFrameBound : 2 + std::size_t{b};
    const std::uint32_t seed = mode * 256u + b;

    // The bytes as they stand, cut into up to three connections.
    const std::string raw = src.bytes(src.remaining());
    std::vector<std::string> connections;
    const std::size_t cuts = (mode >> 1) % 3;
    std::size_t at = 0;
    for (std::size_t i = 0; i < cuts; ++i) {
        const std::size_t cut = at + (raw.size() - at) * (mode >> 3) / 32;
        connections.push_back(raw.substr(at, cut - at));
        at = cut;
    }
    connections.push_back(raw.substr(at));
    check(connections, bound, seed);

    ByteSource built(data + std::min<std::size_t>(size, 2), size - std::min<std::size_t>(size, 2));
    check(buildConnections(built, bound), bound, seed);
    return 0;
}
