/*
 * Writes captures for the benchmarks, repeatable from a seed. Frames are drawn one at a time from
 * a random stream and rendered in each file's form, so that the files describe the same frames in
 * the same order. Sizes, contents and counts share that stream: a draw added, dropped or moved
 * changes the bytes after it. The size reached by the .KSS output ends the run.
 */
#include "capture_gen.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "models.h"

namespace kisshex::bench {

namespace {

// Its own engine, not a standard one: this byte stream defines the benchmark's captures and
// the figures published for them.
class Random {
public:
    // Seed 0 starts at state 1, not at 0, which the shifts below would never leave; the first
    // number is then 270369.
    explicit Random(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }

private:
    std::uint32_t state_;
};

// With an empty path nothing is opened or written, but put still counts the bytes, so
// writeCapture's loop ends and its figures hold without the file.
struct File {
    File(const std::string& path) {
        if (!path.empty()) {
            f = std::fopen(path.c_str(), "wb");
            if (!f)
                throw std::runtime_error("cannot create " + path);
        }
    }
    ~File() {
        if (f)
            std::fclose(f);
    }
    void put(std::string_view s) {
        if (f && std::fwrite(s.data(), 1, s.size(), f) != s.size())
            throw std::runtime_error("write failed");
        bytes += s.size();
    }
    std::FILE* f = nullptr;
    std::uint64_t bytes = 0;
};

const char* const kTexts[] = {
    "TLM batt=3.91V temp=+21.5C ok",
    "PY2KSS beacon: all systems go",
    "mode=SAFE rx=-112dBm seq=0042",
    "sun=1 gyro=0.02/0.01/0.03 adc",
};

void makeFrame(Random& rng, std::uint64_t index, std::string& frame) {
    frame.clear();
    // One draw sets the mix: 0 to 69 a telemetry frame, 70 to 74 an empty one, 75 to 99 a random
    // length that can also be 0.
    std::uint32_t kind = rng.below(100);
    if (kind < 70) {
        frame.resize(95);
        for (char& c : frame)
            c = static_cast<char>(rng.next() >> 24);
        std::string_view text = kTexts[index % 4];
        // Each text is 29 bytes and replaces as many, so the frame stays at 95 and the text fills
        // bytes 28 to 56.
        frame.replace(28, text.size(), text);
        if (index % 5 == 0) // a line break in the text field
            frame[40] = frame[41] = '\0';
    } else if (kind < 75) {
        // empty frame
    } else {
        frame.resize(rng.below(301));
        for (char& c : frame)
            c = static_cast<char>(rng.next() >> 24);
    }
    // The check for an empty frame also keeps below from dividing by zero.
    if (!frame.empty() && kind % 3 == 0) // make sure escapes are common
        frame[rng.below(static_cast<std::uint32_t>(frame.size()))] = static_cast<char>(0xC0);
}

} // namespace

CaptureStats writeCapture(const CaptureFiles& files, std::uint64_t kssBytes, std::uint32_t seed) {
    File kss(files.kssPath), txt(files.txtPath), hex(files.hexPath), txtHex(files.txtHexPath);
    Random rng(seed);
    std::string frame, k, t, h;
    CaptureStats stats;
    txt.put("kiss2hex dump\r\n\r\n");
    // Checked between frames, so the capture may pass kssBytes by part of a frame.
    while (kss.bytes < kssBytes) {
        makeFrame(rng, stats.frames, frame);
        k = model::bytes({0xC0, 0x00}) + model::escape(frame) + model::bytes({0xC0});
        t = model::groups(frame, true);
        if (!frame.empty())
            t.pop_back(); // no space after the last byte
        t = ":: frame " + std::to_string(stats.frames) + "\r\n" + t + "\r\n";
        h = model::groups(frame) + "\r\n";
        kss.put(k);
        txt.put(t);
        hex.put(h);
        txtHex.put(frame.empty() ? std::string_view(" \r\n") : std::string_view(h));
        ++stats.frames;
    }
    stats.kssBytes = kss.bytes;
    stats.txtBytes = txt.bytes;
    stats.hexBytes = hex.bytes;
    return stats;
}

std::uint64_t writeStampedCapture(const std::string& kssPath, std::uint64_t kssBytes,
                                  std::uint32_t maxFrame, std::uint32_t seed) {
    File kss(kssPath);
    Random rng(seed);
    std::uint64_t ms = 1797441781000, frames = 0;
    std::string frame;
    while (kss.bytes < kssBytes) {
        kss.put(model::timestampFrame(ms));
        // The size is checked only between seconds, so the last second is whole. maxFrame must be
        // at least 1, as below divides by it.
        for (std::uint32_t n = 1 + rng.below(8); n > 0; --n, ++frames) {
            frame.resize(1 + rng.below(maxFrame));
            for (char& c : frame)
                c = static_cast<char>(rng.next() >> 24);
            kss.put(model::kissFrame(0x00, frame));
        }
        ms += 1000;
    }
    return frames;
}

} // namespace kisshex::bench
