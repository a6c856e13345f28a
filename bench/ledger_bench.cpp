// Figures for the sent-once ledger of a station that runs for a year:
//   - opening a ledger of many lines (default 10 million, a year of a busy station: two servers,
//     95-byte frames): the time to open it and the process's peak memory, each opening in a
//     process of its own so that nothing else counts;
//   - a long run simulated: a frame every 1/RATE s for DAYS days of reception time, each checked
//     and recorded in its server's turn as the forwarder does it, the keys learned let go an hour
//     behind; the memory after each simulated day (and the first hours), which must stay flat
//     after the first hour.
// The files go to --dir (a disk of some room: 10 million lines are about 3 GB; the long run
// writes some GB more, and runs faster on a tmpfs, whose syncs cost nothing).
//
//   ledger_bench --dir DIR [--lines N] [--days D] [--rate R] [--only open|run]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <getopt.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "frame_log.h"
#include "ledger.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kisshex::Millis;
using kisshex::submit::Ledger;
using kisshex::submit::LedgerKey;

const std::string kServers[] = {"https://db.satnogs.org/api/telemetry/",
                                "https://telemetry.example-team.org/api/frames"};
constexpr Millis kStart = 1767225600000; // 2026-01-01

// The process's resident memory now and at its peak, in MB.
double megabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::string(field).size(), nullptr) / 1024.0;
    }
    return 0;
}

std::string hexOf(std::mt19937_64& random, std::size_t bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto b = static_cast<unsigned>(random() & 0xFF);
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// A ledger of `lines` lines: frames 3 s apart, each sent to both servers a second later.
void makeLedger(const std::string& path, long lines) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> buffer(4 << 20);
    out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    out << Ledger::kHeader << '\n';
    std::mt19937_64 random(42);
    std::string hex;
    for (long i = 0; i < lines; ++i) {
        if (i % 2 == 0)
            hex = hexOf(random, 95);
        const Millis received = kStart + (i / 2) * 3000;
        out << kServers[i % 2] << ",43880," << kisshex::formatIsoMillis(received) << ',' << hex
            << ',' << kisshex::formatIsoMillis(received + 1000) << ",201\n";
    }
}

// Opens the ledger in a process of its own: the time, the keys and the peak memory.
void timeOpening(const std::string& path) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        const auto t0 = Clock::now();
        Ledger ledger(
            path, Ledger::Mode::Append, [] {}, [] { return true; }, {kServers[0], kServers[1]});
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("open: %zu keys in %.2f s, memory %.1f MB (peak %.1f MB)\n", ledger.size(),
                    seconds, megabytes("VmRSS:"), megabytes("VmHWM:"));
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

// A capture forwarding to one server for `days` days of receptions at `rate` frames a second.
void simulateRun(const std::string& path, double days, double rate) {
    fs::remove(path);
    Ledger ledger(
        path, Ledger::Mode::Append, [] {}, [] { return true; }, {kServers[0]});
    std::mt19937_64 random(7);
    const auto frames = static_cast<long>(days * 86400 * rate);
    const auto step = static_cast<Millis>(1000 / rate);
    const long perHour = static_cast<long>(3600 * rate);
    const auto t0 = Clock::now();
    std::printf("run: %ld frames, one every %lld ms of reception time, %g days\n", frames,
                static_cast<long long>(step), days);
    for (long i = 0; i < frames; ++i) {
        const Millis received = kStart + i * step;
        const LedgerKey key{kServers[0], "43880", kisshex::formatIsoMillis(received),
                            hexOf(random, 16)};
        auto turn = ledger.turn(
            key.url, [] {}, [] { return true; });
        if (!ledger.contains(key))
            ledger.record(key, received + 500, 201);
        ledger.forgetBefore(key.url, received - 3600 * 1000);
        const long hour = (i + 1) / perHour;
        if ((i + 1) % perHour == 0 && (hour <= 3 || hour % 24 == 0)) {
            std::printf("  after %4ld h: memory %6.1f MB, keys held %zu, %.0f s so far\n", hour,
                        megabytes("VmRSS:"), ledger.size(),
                        std::chrono::duration<double>(Clock::now() - t0).count());
            std::fflush(stdout);
        }
    }
    std::printf("run: peak memory %.1f MB, ledger %.1f MB\n", megabytes("VmHWM:"),
                static_cast<double>(fs::file_size(path)) / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    std::string dir, only;
    long lines = 10000000;
    double days = 30, rate = 10;
    static const option options[] = {
        {"dir", required_argument, nullptr, 'd'},  {"lines", required_argument, nullptr, 'l'},
        {"days", required_argument, nullptr, 'D'}, {"rate", required_argument, nullptr, 'r'},
        {"only", required_argument, nullptr, 'o'}, {nullptr, 0, nullptr, 0},
    };
    for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (c) {
        case 'd':
            dir = optarg;
            break;
        case 'l':
            lines = std::atol(optarg);
            break;
        case 'D':
            days = std::atof(optarg);
            break;
        case 'r':
            rate = std::atof(optarg);
            break;
        case 'o':
            only = optarg;
            break;
        default:
            return 2;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: ledger_bench --dir DIR [--lines N] [--days D] [--rate R] "
                             "[--only open|run]\n");
        return 2;
    }
    fs::create_directories(dir);
    if (only.empty() || only == "open") {
        const std::string path = dir + "/ledger-" + std::to_string(lines) + ".csv";
        if (!fs::exists(path)) {
            const auto t0 = Clock::now();
            makeLedger(path, lines);
            std::printf("made %s: %ld lines, %.0f MB, in %.0f s\n", path.c_str(), lines,
                        static_cast<double>(fs::file_size(path)) / 1e6,
                        std::chrono::duration<double>(Clock::now() - t0).count());
        }
        timeOpening(path); // the first may read the file from the disk
        timeOpening(path);
    }
    if (only.empty() || only == "run")
        simulateRun(dir + "/run.csv", days, rate);
    return 0;
}
