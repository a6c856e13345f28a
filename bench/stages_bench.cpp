// Microbenchmarks of the conversion stages on a synthetic 10 MB capture, in bytes of input per
// second. The files live in the system's temporary directory and are removed at exit.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "capture_gen.h"
#include "decode_text.h"
#include "file_io.h"
#include "frame_reader.h"
#include "hex_writer.h"
#include "txt_convert.h"

namespace {

using namespace kisshex;

struct Inputs {
    Inputs() {
        dir = std::filesystem::temp_directory_path() /
              ("kisshex-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto stats = bench::writeCapture({kss(), txt(), hex(), ""}, 10u << 20);
        kssBytes = static_cast<std::int64_t>(stats.kssBytes);
        txtBytes = static_cast<std::int64_t>(stats.txtBytes);
        hexBytes = static_cast<std::int64_t>(stats.hexBytes);
    }
    ~Inputs() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string kss() const { return dir / "capture.kss"; }
    std::string txt() const { return dir / "capture.txt"; }
    std::string hex() const { return dir / "capture.HEX"; }

    std::filesystem::path dir;
    std::int64_t kssBytes = 0, txtBytes = 0, hexBytes = 0;
};

const Inputs& inputs() {
    static Inputs in;
    return in;
}

FrameStore readStore(const std::string& path) {
    ByteReader in(path);
    FrameStore store;
    readFrames(in, store, [](std::string_view) {});
    return store;
}

void FrameReader(benchmark::State& state) {
    for (auto _ : state) {
        FrameStore store = readStore(inputs().kss());
        benchmark::DoNotOptimize(store.size());
    }
    state.SetBytesProcessed(state.iterations() * inputs().kssBytes);
}
BENCHMARK(FrameReader)->Unit(benchmark::kMillisecond);

void WritingPass(benchmark::State& state) {
    const FrameStore store = readStore(inputs().kss());
    for (auto _ : state) {
        TextWriter out("/dev/null");
        writeHexFile(store, out);
    }
    state.SetBytesProcessed(state.iterations() * inputs().kssBytes);
}
BENCHMARK(WritingPass)->Unit(benchmark::kMillisecond);

void FrameReaderAndWritingPass(benchmark::State& state) {
    for (auto _ : state) {
        FrameStore store = readStore(inputs().kss());
        TextWriter out("/dev/null");
        writeHexFile(store, out);
    }
    state.SetBytesProcessed(state.iterations() * inputs().kssBytes);
}
BENCHMARK(FrameReaderAndWritingPass)->Unit(benchmark::kMillisecond);

void HexLineReader(benchmark::State& state) {
    for (auto _ : state) {
        TextReader in(inputs().hex());
        std::string scratch;
        std::size_t lines = 0;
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
    TextReader in(inputs().hex());
    std::vector<std::string> lines;
    std::string scratch;
    do {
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
    std::string field = frameLine(std::string(30, 'A'));
    field[6] = field[7] = field[9] = field[10] = '0';
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeText(field, 29));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(field.size()));
}
BENCHMARK(DecodeTextField);

void TxtConversion(benchmark::State& state) {
    for (auto _ : state) {
        TextReader in(inputs().txt());
        TextWriter out("/dev/null");
        std::size_t lines = 0;
        convertTxt(in, out, [&](std::string_view) { ++lines; });
        out.close();
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * inputs().txtBytes);
}
BENCHMARK(TxtConversion)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
