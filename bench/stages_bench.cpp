// Microbenchmarks of the conversion stages on a synthetic 10 MB capture, in bytes of input per
// second. The files live in the system's temporary directory and are removed at exit.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "byte_groups.h"
#include "capture_gen.h"
#include "decode_text.h"
#include "frame_reader.h"
#include "hex_writer.h"
#include "kiss.h"
#include "text_reader.h"
#include "text_writer.h"
#include "txt_convert.h"

namespace {

using namespace kisshex;

// Generates the files once, keeps their sizes for the rates, and removes the directory when
// destroyed. The file benchmarks reach them through inputs(), while the in-memory ones build their
// own data and need no files.
struct Inputs {
    Inputs() {
        // Set first, since kss(), txt() and hex() build their paths on dir. The process id keeps
        // two runs at once out of each other's files.
        dir = std::filesystem::temp_directory_path() /
              ("kisshex-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // Asks for 10 << 20 = 10485760 bytes; the rates use the sizes reported back, not this
        // figure.
        auto stats = bench::writeCapture({kss(), txt(), hex(), ""}, 10u << 20);
        kssBytes = static_cast<std::int64_t>(stats.kssBytes);
        txtBytes = static_cast<std::int64_t>(stats.txtBytes);
        hexBytes = static_cast<std::int64_t>(stats.hexBytes);
    }
    ~Inputs() {
        std::error_code ec;
        // With an error code, a failed removal cannot throw out of the destructor, which would end
        // the program.
        std::filesystem::remove_all(dir, ec);
    }
    std::string kss() const { return dir / "capture.kss"; }
    std::string txt() const { return dir / "capture.txt"; }
    std::string hex() const { return dir / "capture.HEX"; }

    std::filesystem::path dir;
    std::int64_t kssBytes = 0, txtBytes = 0, hexBytes = 0;
};

const Inputs& inputs() {
    // Built on the first call and destroyed at normal exit, so a run filtered to the in-memory
    // benchmarks writes no files.
    static Inputs in;
    return in;
}

void FrameReader(benchmark::State& state) {
    for (auto _ : state) {
        FileHandle capture = FileHandle::open(inputs().kss(), FileHandle::Kind::Input);
        // The callback does nothing, so the time is that of reading the frames alone.
        CaptureEnd end = readFrames(capture, [](std::uint8_t, char*, std::size_t) {});
        benchmark::DoNotOptimize(end.frames);
    }
    state.SetBytesProcessed(state.iterations() * inputs().kssBytes);
}
BENCHMARK(FrameReader)->Unit(benchmark::kMillisecond);

void WritingPass(benchmark::State& state) {
    // Opened and read once before the loop: writeHexFile needs the CaptureEnd, but only the
    // writing is to be timed. Every iteration reuses this handle and result.
    FileHandle capture = FileHandle::open(inputs().kss(), FileHandle::Kind::Input);
    const CaptureEnd end = readFrames(capture, [](std::uint8_t, char*, std::size_t) {});
    for (auto _ : state) {
        TextWriter out("/dev/null");
        writeHexFile(capture, end, out);
    }
    state.SetBytesProcessed(state.iterations() * inputs().kssBytes);
}
BENCHMARK(WritingPass)->Unit(benchmark::kMillisecond);

void FrameReaderAndWritingPass(benchmark::State& state) {
    for (auto _ : state) {
        // Opening and reading are inside the loop here, so an iteration is a whole conversion of
        // the .kss file.
        FileHandle capture = FileHandle::open(inputs().kss(), FileHandle::Kind::Input);
        const CaptureEnd end = readFrames(capture, [](std::uint8_t, char*, std::size_t) {});
        TextWriter out("/dev/null");
        writeHexFile(capture, end, out);
    }
    state.SetBytesProcessed(state.iterations() * inputs().kssBytes);
}
BENCHMARK(FrameReaderAndWritingPass)->Unit(benchmark::kMillisecond);

// The two kernels on their own, in memory: the byte groups of 64 KB, and the escapes undone in
// a frame of 95 bytes with one escape.
void ByteGroups(benchmark::State& state) {
    std::string bytes(64 << 10, '\0');
    // 131 is odd, so any 256 bytes in a row hold every value once: 0, 131, then 262 - 256 = 6, and
    // so on.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131);
    // Three characters a byte and one more, 3 * 65536 + 1 = 196609, allocated before the timing
    // starts.
    std::string out(3 * bytes.size() + 1, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(putByteGroups(bytes, out.data()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(ByteGroups);

void Unescape(benchmark::State& state) {
    std::string frame(96, 'x');
    frame[40] = static_cast<char>(FESC);
    frame[41] = static_cast<char>(TFEND);
    std::string work;
    for (auto _ : state) {
        // Unescaping changes the buffer, so each iteration needs a fresh copy. The copy is timed
        // too, but work keeps its capacity and does not allocate again.
        work = frame;
        benchmark::DoNotOptimize(unescapeInPlace(work.data(), work.size()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(Unescape);

void HexLineReader(benchmark::State& state) {
    for (auto _ : state) {
        TextReader in(inputs().hex(), FileHandle::Kind::ReadBack);
        std::string scratch;
        std::size_t lines = 0;
        // The end is tested after the read, so at least one readLine is made and counted even for
        // an empty file.
        do {
            benchmark::DoNotOptimize(in.readLine(scratch).data());
            ++lines;
        } while (!in.eof());
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * inputs().hexBytes);
}
BENCHMARK(HexLineReader)->Unit(benchmark::kMillisecond);

void TextDecoding(benchmark::State& state) {
    // The read-back's decoding of every line of the .HEX file.
    TextReader in(inputs().hex(), FileHandle::Kind::ReadBack);
    std::vector<std::string> lines;
    std::string scratch;
    do {
        // Each line is copied into a string of its own before the loop, which leaves file reading
        // out of the timing.
        lines.emplace_back(in.readLine(scratch));
    } while (!in.eof());
    for (auto _ : state) {
        for (const std::string& line : lines)
            benchmark::DoNotOptimize(decodedTextOf(line));
    }
    state.SetBytesProcessed(state.iterations() * inputs().hexBytes);
}
BENCHMARK(TextDecoding)->Unit(benchmark::kMillisecond);

void DecodeTextField(benchmark::State& state) {
    std::string field;
    appendByteGroups(std::string(30, 'A'), field);
    // At three characters a byte, 6 and 7 belong to the third byte (2 * 3 = 6) and 9 and 10 to the
    // fourth; the rest still stand for 'A'.
    field[6] = field[7] = field[9] = field[10] = '0';
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeText(field, 29));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(field.size()));
}
BENCHMARK(DecodeTextField);

void TxtConversion(benchmark::State& state) {
    for (auto _ : state) {
        TextReader in(inputs().txt(), FileHandle::Kind::Input);
        TextWriter out("/dev/null");
        std::size_t lines = 0;
        convertTxt(in, out, [&](std::string_view) { ++lines; });
        // Closed inside the iteration, so that finishing the output is part of the measured time.
        out.close();
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * inputs().txtBytes);
}
BENCHMARK(TxtConversion)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
