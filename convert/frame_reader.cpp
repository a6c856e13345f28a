#include "frame_reader.h"

#include <array>

namespace kisshex {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

constexpr std::array<std::array<char, 2>, 256> makePairs() {
    std::array<std::array<char, 2>, 256> pairs{};
    for (int b = 0; b < 256; ++b)
        pairs[b] = {kDigits[b >> 4], kDigits[b & 15]};
    return pairs;
}

constexpr auto kPairs = makePairs();

} // namespace

std::string ByteToHex(std::uint8_t b) {
    return std::string(kPairs[b].data(), 2);
}

void appendByteGroups(std::string_view bytes, std::string& out) {
    std::size_t at = out.size();
    out.resize(at + 3 * bytes.size());
    char* p = out.data() + at;
    for (unsigned char c : bytes) {
        p[0] = kPairs[c][0];
        p[1] = kPairs[c][1];
        p[2] = ' ';
        p += 3;
    }
}

void readFrames(ByteReader& in, FrameStore& store,
                const std::function<void(std::string_view stored)>& onFrame) {
    do {
        // The first byte of a frame is never data, whatever it is.
        if (in.readByte() == FEND)
            in.readByte(); // the command byte
        std::size_t begin = store.bytes_.size();
        in.readUntil(FEND, store.bytes_);
        store.ends_.push_back(store.bytes_.size());
        onFrame(std::string_view(store.bytes_).substr(begin));
    } while (!in.atEnd());
}

} // namespace kisshex
