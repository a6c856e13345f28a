// The frames of an input file to submit, each with its reception time, read as they come.
//
// - A frame log (.csv, from a live capture): every row with kiss_command 0 is a frame and takes
//   its time_utc; other rows are not frames. The header must be there and every row whole.
// - A capture (.KSS, and any name not listed here) is read as a KISS receiver reads the byte
//   stream (LiveFramer, with no bound on a frame): a frame is a type byte and its data between
//   two FENDs, FENDs in a row are one, the bytes before the first FEND and a frame still open at
//   the end are no frames and are only counted. This differs from the .HEX conversion on
//   purpose: a fragment must never reach a server as a frame. A frame whose type byte has the
//   low nibble 9 is a timestamp frame: its 8 bytes (escapes undone) are the reception time in
//   milliseconds since 1970, big-endian, for the data frames (low nibble 0) after it. Frames
//   with other low nibbles are TNC commands, not frames.
// - A .HEX file (lines of byte groups) or a kiss2hex .txt dump (its data lines, uppercased as
//   the TXT command does, must be byte groups) holds no times.
// Frames without a time of their own take `fallback` (--time); with none, the file is refused.
// A file that cannot be read whole as above is refused as a whole; the refusal may come after
// some of its frames were handed over, so a caller reads a file through once before it sends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "frame_log.h"

namespace kisshex::submit {

/// A file's content that cannot be submitted; the message names the line or frame.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class InputKind { FrameLog, Capture, HexFile, TextDump };

/// By the name's extension in any case: .csv, .hex, .txt, anything else a capture.
InputKind inputKindOf(std::string_view path);

struct SubmitFrame {
    Millis received = 0;
    std::string plain;       // escapes undone, as in the .HEX line
    std::string where;       // "line 12" or "frame 3", for messages
    std::optional<int> port; // the KISS port, where the input tells it
};

/// What a capture held that is no frame, and is not sent.
struct OutsideFrames {
    std::uint64_t strayBytes = 0; // before the first FEND
    std::uint64_t unfinished = 0; // a frame the capture ends in
};

using FrameSink = std::function<bool(const SubmitFrame&)>;

/// Reads one row of a frame log (without its line end) into `frame`, `where` naming it, and
/// returns its kiss_command; throws InputError when it is not a row.
int frameLogRow(std::string_view line, std::string where, SubmitFrame& frame);

/// Hands each frame of `path` to submit to `onFrame`, in file order, until it returns false.
/// Throws IoError when the file cannot be read, InputError when its content cannot be
/// submitted.
OutsideFrames readFramesToSubmit(const std::string& path, InputKind kind,
                                 std::optional<Millis> fallback, const FrameSink& onFrame);

/// An input's frames, read once to check them and once more to send them.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    /// As readFramesToSubmit.
    virtual OutsideFrames read(const FrameSink& onFrame) = 0;
};

class FileFrames : public FrameSource {
public:
    FileFrames(std::string path, std::optional<Millis> fallback)
        : path_(std::move(path)), kind_(inputKindOf(path_)), fallback_(fallback) {}
    OutsideFrames read(const FrameSink& onFrame) override {
        return readFramesToSubmit(path_, kind_, fallback_, onFrame);
    }

private:
    std::string path_;
    InputKind kind_;
    std::optional<Millis> fallback_;
};

} // namespace kisshex::submit
