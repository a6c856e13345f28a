// Figures for the status page of a station that has run for a week: a week of frames told to
// the page's board as the session tells them (6 million by default: a pass every hour, each of
// 10 minutes at 60 frames a second, split into a set of files of its own, every frame sent to
// one server and every 50th refused by a second), on a clock of the bench's own, then
//   - the process's memory after each simulated day, which must stay flat once the kept
//     passes are full;
//   - /api/status made by the board and answered over HTTP by the page's server (each asked 20
//     times: the median and the slowest), /metrics, and a frame of the last pass read back;
//   - the same once 100 passes of a whole day each are kept, the largest answer the page can
//     give (1440 minutes for each).
// A pass's frames are written to its .csv only for the last pass (--dir), so that a frame can be
// read back; the others are never asked for.
//
//   page_week [--frames N] [--dir DIR]

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <getopt.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ax25_address.h"
#include "status_board.h"
#include "status_server.h"

namespace {

using namespace kisshex;
using Clock = std::chrono::steady_clock;

constexpr Millis kStart = 1798761600000; // 2027-01-01T00:00:00Z
constexpr Millis kHour = 3600000;
const std::string kUrls[] = {"https://db.satnogs.org/api/telemetry/",
                             "https://telemetry.example-team.org/api/frames"};

long rssKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// An AX.25 UI frame of 60 bytes from DP0ABC-2 to CQ.
std::string frameBytes(std::uint64_t n) {
    auto address = [](const std::string& call, int ssid, bool last) {
        std::string out;
        for (std::size_t i = 0; i < 6; ++i)
            out += static_cast<char>((i < call.size() ? call[i] : ' ') << 1);
        return out + static_cast<char>(0x60 | ssid << 1 | (last ? 1 : 0));
    };
    std::string text = "telemetry " + std::to_string(n);
    text.resize(44, '.');
    return address("CQ", 0, false) + address("DP0ABC", 2, true) + "\x03\xF0" + text;
}

// A GET of `path` over a connection of its own: the whole answer's size and how long it took.
std::pair<std::size_t, double> httpGet(int port, const std::string& path) {
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t got = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), 0) > 0) {
            char buf[65536];
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
                got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return {got, ms(Clock::now() - start)};
}

struct Timing {
    double median, slowest;
    std::size_t size;
};

template <typename Ask> Timing timed(Ask ask) {
    std::vector<double> times;
    std::size_t size = 0;
    for (int i = 0; i < 20; ++i) {
        const auto [bytes, took] = ask();
        size = bytes;
        times.push_back(took);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back(), size};
}

class Week {
public:
    Week(const std::string& dir) : dir_(dir) {
        station::StationSettings s;
        s.servers = {{kUrls[0], true}, {kUrls[1], true}};
        s.callsign = "DL1ABC-7";
        s.locator = "JO31le";
        s.noradId = "43880";
        board_ = std::make_unique<web::StatusBoard>(s, [this] { return now_; });
        board_->setState([this] {
            web::SessionState state;
            state.capture.frames = static_cast<std::uint64_t>(row_);
            state.capture.kssFrames = static_cast<std::uint64_t>(row_);
            state.capture.sets = sets_;
            state.link = {station::LinkState::Kind::Connected, "connected", "127.0.0.1:8001",
                          station::ClockSync::Synchronised};
            state.servers.resize(2);
            state.servers[0].counts.sent = row_;
            state.servers[1].counts.sent = row_ - row_ / 50;
            state.servers[1].counts.failed = row_ / 50;
            return state;
        });
        board_->setSourceName("127.0.0.1 port 8001");
    }

    /// A pass of `frames` frames from `start`, `rate` a second, in a set of its own; its .csv
    /// written when `written`.
    void pass(Millis start, std::int64_t frames, double rate, bool written) {
        const std::string name = "pass" + std::to_string(sets_);
        const station::FileSet files{dir_ + "/" + name + ".KSS", dir_ + "/" + name + ".HEX",
                                     dir_ + "/" + name + ".csv", row_};
        if (sets_ > 0)
            board_->filesEnded(last_, 0);
        now_ = start;
        board_->filesStarted(files, sets_ > 0);
        last_ = files;
        ++sets_;
        std::ofstream csv;
        std::uint64_t offset = 0;
        if (written) {
            csv.open(files.csv, std::ios::binary);
            const std::string header = "time_utc,kiss_port,kiss_command,bytes,hex\r\n";
            csv << header;
            offset = header.size();
        }
        const std::string file = files.csv, timestamp = "2027-01-01T00:00:00.000Z";
        submit::SubmitFrame where;
        const submit::FrameRef ref{file, where, timestamp};
        submit::PostResult taken;
        taken.status = 201;
        submit::PostResult refused;
        refused.status = 400;
        refused.bodyStart = "{\"noradID\": [\"Unknown NORAD ID\"]}";
        for (std::int64_t i = 0; i < frames; ++i) {
            const std::string plain = frameBytes(static_cast<std::uint64_t>(row_));
            const std::string escaped = plain;
            now_ = start + static_cast<Millis>(static_cast<double>(i) * 1000.0 / rate);
            if (written) {
                std::string row =
                    formatIsoMillis(now_) + ",0,0," + std::to_string(plain.size()) + ",";
                static const char digits[] = "0123456789ABCDEF";
                for (unsigned char c : plain) {
                    row += digits[c >> 4];
                    row += digits[c & 15];
                }
                row += "\r\n";
                csv << row;
                board_->frameRecorded({{0, escaped}, plain, row_, now_, "43880", offset});
                offset += row.size();
            } else {
                board_->frameRecorded({{0, escaped}, plain, row_, now_, "43880", 0});
            }
            board_->readDone();
            board_->frameAtServer(
                {0, kUrls[0], row_, ref, station::Fate::Sent, &taken, 0, nullptr, {}});
            if (row_ % 50 == 0)
                board_->frameAtServer(
                    {1, kUrls[1], row_, ref, station::Fate::Refused, &refused, 0, nullptr, {}});
            else
                board_->frameAtServer(
                    {1, kUrls[1], row_, ref, station::Fate::Sent, &taken, 0, nullptr, {}});
            ++row_;
        }
    }

    web::StatusBoard& board() { return *board_; }
    std::int64_t rows() const { return row_; }
    void at(Millis t) { now_ = t; }

private:
    std::string dir_;
    std::unique_ptr<web::StatusBoard> board_;
    Millis now_ = kStart;
    std::int64_t row_ = 0;
    std::uint64_t sets_ = 0;
    station::FileSet last_;
};

void answers(Week& week, const char* what) {
    web::StatusBoard& board = week.board();
    const Timing made = timed([&] {
        const auto start = Clock::now();
        const std::size_t size = board.statusJson()->size();
        return std::make_pair(size, ms(Clock::now() - start));
    });
    web::StatusServer server("127.0.0.1:0", {"127.0.0.1", "0"}, board);
    const Timing served = timed([&] { return httpGet(server.port(), "/api/status"); });
    const Timing metrics = timed([&] { return httpGet(server.port(), "/metrics"); });
    const Timing frame = timed([&] {
        return httpGet(server.port(), "/api/frame?n=" + std::to_string(week.rows() - 5000));
    });
    std::printf("%s:\n", what);
    std::printf("  /api/status made    %8.1f ms median, %8.1f ms slowest, %zu bytes\n", made.median,
                made.slowest, made.size);
    std::printf("  /api/status served  %8.1f ms median, %8.1f ms slowest (over HTTP)\n",
                served.median, served.slowest);
    std::printf("  /metrics served     %8.1f ms median, %8.1f ms slowest, %zu bytes\n",
                metrics.median, metrics.slowest, metrics.size);
    std::printf("  /api/frame (5000 back, read from its .csv) %.1f ms median, %zu bytes\n",
                frame.median, frame.size);
    std::printf("  memory %ld KiB\n", rssKib());
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t frames = 6000000;
    std::string dir = std::filesystem::temp_directory_path() / "kisshex-page-week";
    for (int c; (c = ::getopt(argc, argv, "n:d:")) != -1;) {
        if (c == 'n')
            frames = std::atoll(optarg);
        else if (c == 'd')
            dir = optarg;
        else
            return 2;
    }
    std::filesystem::create_directories(dir);
    std::printf("page_week: %lld frames over 7 days, a pass an hour (memory at the start %ld "
                "KiB)\n",
                static_cast<long long>(frames), rssKib());
    {
        Week week(dir);
        const int passes = 7 * 24;
        const std::int64_t perPass = frames / passes;
        const auto start = Clock::now();
        for (int p = 0; p < passes; ++p) {
            week.pass(kStart + p * kHour, perPass, 60, p == passes - 1);
            if ((p + 1) % 24 == 0)
                std::printf("  day %d: %lld frames told, memory %ld KiB\n", (p + 1) / 24,
                            static_cast<long long>(week.rows()), rssKib());
        }
        std::printf("  told in %.1f s (%.0f frames a second)\n", ms(Clock::now() - start) / 1000,
                    static_cast<double>(week.rows()) / (ms(Clock::now() - start) / 1000));
        week.at(kStart + 7 * 24 * kHour - 30 * 60000);
        answers(week, "after the week");
    }
    {
        // The largest answer: 100 passes of a day each (a station that never splits but at
        // 00:00 UTC), one frame every 10 s.
        Week days(dir);
        for (int d = 0; d < 100; ++d)
            days.pass(kStart + d * 24 * kHour, 8640, 0.1, d == 99);
        days.at(kStart + 100 * 24 * kHour - 1000);
        answers(days, "100 passes of a whole day each kept");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
