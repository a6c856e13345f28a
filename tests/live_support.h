// What the tests of kisshex-cli --connect share: the program run in the background and stopped
// by its process id, waiting for a file to grow, and the checks every capture must pass (the
// invariant: the KSS command with --data-only on NAME.KSS gives NAME.HEX byte for byte, and
// NAME.csv holds the same frames in the same order).
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "cli_runner.h"
#include "fault_support.h"
#include "live_framer.h"
#include "models.h"
#include "net_namespace.h"
#include "test_support.h"

namespace kisshex::test {

using namespace std::chrono_literals;

/// True when the kisshex-cli under test is the Windows program, run by wine.
inline bool underWine() {
    return cliUnderTest().windows;
}

/// Where the live tests' servers and kisshex-cli meet: a network namespace of the test's own,
/// or under wine this machine's loopback, as wine's sockets are made by its wineserver, which
/// runs outside the test's namespaces (the ports are then the system's choice, never fixed).
inline bool enterTestNetwork() {
    return underWine() || enterOwnNetwork();
}

// Under wine, a COM port of the prefix linked to a serial device of this machine, as wine's
// dosdevices map them; the first name free from COM10 on is claimed (making a link fails when
// another test has the name) and given back when it goes out of scope.
class ComPort {
public:
    explicit ComPort(const std::string& device) {
        const std::string devices = test::cliUnderTest().winePrefix + "/dosdevices/com";
        for (int n = 10; n < 100 && link_.empty(); ++n) {
            if (::symlink(device.c_str(), (devices + std::to_string(n)).c_str()) == 0) {
                link_ = devices + std::to_string(n);
                name_ = "COM" + std::to_string(n);
            }
        }
    }
    ~ComPort() {
        if (!link_.empty())
            ::unlink(link_.c_str());
    }
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    /// "COMn", or "" when no name was free.
    const std::string& name() const { return name_; }

private:
    std::string link_, name_;
};

/// kisshex-cli running in the background, started by the tests' one runner, its output going
/// to files; killed if still running when it goes out of scope.
class CliProcess {
public:
    CliProcess(const std::vector<std::string>& args, const std::string& cwd)
        : run_(startCli(args, inDir(cwd))) {}
    /// The same, started as `options` say (its environment, say).
    CliProcess(const std::vector<std::string>& args, const CliOptions& options)
        : run_(startCli(args, options)) {}
    /// The same with standard output on `stdoutFd` (a pipe the test holds), not read back.
    CliProcess(const std::vector<std::string>& args, const std::string& cwd, int stdoutFd) {
        run_.io = std::make_shared<TempDir>();
        run_.errPath = *run_.io / "err";
        run_.readOut = false;
        const std::vector<std::string> argv = cliCommand(args);
        SpawnOptions spawn;
        spawn.cwd = cwd;
        spawn.stdoutFd = stdoutFd;
        spawn.stderrPath = run_.errPath;
        spawn.append = false;
        run_.pid = spawnProcess(argv, spawn);
    }
    ~CliProcess() {
        if (running())
            kill(SIGKILL);
        if (run_.pid > 0 && !status_)
            ::waitpid(run_.pid, nullptr, 0);
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t pid() const { return run_.pid; }
    bool running() {
        if (run_.pid <= 0 || status_)
            return false;
        int wstatus = 0;
        if (::waitpid(run_.pid, &wstatus, WNOHANG) != run_.pid)
            return true;
        status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        return false;
    }
    void kill(int sig) {
        if (run_.pid > 0 && !status_)
            ::kill(run_.pid, sig);
    }
    /// The exit status (128 + N for signal N); a run that outlasts `limit` is killed and fails
    /// the test.
    int wait(std::chrono::milliseconds limit = 20s) {
        if (!status_) {
            status_ = waitProcess(run_.pid, limit);
            if (*status_ == -1)
                ADD_FAILURE() << "kisshex-cli still running after " << limit.count() << " ms";
        }
        return *status_;
    }
    std::string out() const { return readFile(run_.outPath); }
    /// Standard error, without the words on this machine's clock.
    std::string err() const { return withoutClockWords(readFile(run_.errPath)); }
    /// Waits until standard error holds `text`; false when the program ends without it or after
    /// `limit`.
    bool waitForErr(const std::string& text, std::chrono::milliseconds limit = 10s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const bool ended = !running();
            if (std::filesystem::exists(run_.errPath) && err().find(text) != std::string::npos)
                return true;
            if (ended || std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    /// Where standard error goes, to wait on.
    const std::string& errPath() const { return run_.errPath; }

private:
    Running run_;
    std::optional<int> status_;
};

/// The lines of a capture's summary: what it received, and then what it dropped (a KISS source)
/// or ignored (AGW).
inline std::string receivedSummary(std::uint64_t frames, std::uint64_t bytes,
                                   std::uint64_t reconnections, std::uint64_t otherFrames = 0) {
    std::vector<std::string> items = {"frames " + std::to_string(frames),
                                      "bytes received " + std::to_string(bytes),
                                      "reconnections " + std::to_string(reconnections)};
    if (otherFrames > 0)
        items.push_back("other frames (.KSS only) " + std::to_string(otherFrames));
    if (frames + otherFrames == 0)
        items.push_back("no files written");
    return model::summaryLines("", items);
}
inline std::string droppedSummary(std::uint64_t unfinished, std::uint64_t oversized,
                                  std::uint64_t stray) {
    return model::summaryLines("dropped: ", {"unfinished frames " + std::to_string(unfinished),
                                             "frames over 1 MiB " + std::to_string(oversized),
                                             "bytes outside frames " + std::to_string(stray)});
}
inline std::string ignoredSummary(std::uint64_t otherKinds, std::uint64_t empty,
                                  std::uint64_t highPorts, std::uint64_t unfinished,
                                  std::uint64_t broken) {
    return model::summaryLines(
        "ignored: ", {"AGW frames of other kinds " + std::to_string(otherKinds),
                      "raw frames without data " + std::to_string(empty),
                      "raw frames from ports above 15 " + std::to_string(highPorts),
                      "unfinished frames " + std::to_string(unfinished),
                      "connections dropped at a length over 1 MiB " + std::to_string(broken)});
}

/// The system clock's time now, as the .csv writes it.
inline std::string utcMillisNow() {
    std::timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return model::isoTime(std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000);
}

/// Files held open, so that they can still be read once their names are gone.
class FileHandleSet {
public:
    explicit FileHandleSet(const std::vector<std::string>& paths) {
        for (const std::string& p : paths)
            fds_.push_back(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    }
    ~FileHandleSet() {
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    FileHandleSet(const FileHandleSet&) = delete;
    FileHandleSet& operator=(const FileHandleSet&) = delete;

    /// The whole of the i-th file as it is now.
    std::string read(std::size_t i) const {
        std::string out;
        char buf[65536];
        off_t at = 0;
        for (ssize_t n; (n = ::pread(fds_[i], buf, sizeof buf, at)) > 0; at += n)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

private:
    std::vector<int> fds_;
};

inline std::size_t countLines(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return 0;
    const std::string text = readFile(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

/// Waits until the file at `path` has at least `lines` lines; false after `limit`.
inline bool waitForLines(const std::string& path, std::size_t lines,
                         std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (countLines(path) < lines) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

struct CsvRow {
    std::string time;
    std::string afterTime; // ",port,command,bytes,hex"
};

/// Checks that a capture's three files agree: the KSS command with --data-only on the .KSS gives
/// the .HEX byte for byte, and the .csv has a row for each .HEX line, in order, with its bytes.
/// After a SIGKILL (`mayLackLast`) the .HEX may lack the .KSS's last frame and the .csv the .HEX's
/// last line. Returns the .csv rows.
inline std::vector<CsvRow> expectFilesAgree(const std::string& kss, const std::string& hex,
                                            const std::string& csv, bool mayLackLast = false) {
    std::vector<CsvRow> rows;
    TempDir t;
    writeFile(t / "cap.KSS", kss);
    std::filesystem::create_directory(t / "out");
    CliResult r = runCli({"--kss", "--data-only", "-o", "out", "cap.KSS"}, inDir(t.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0)
        return rows;
    const std::string converted = readFile(t / "out/cap.HEX");
    if (!mayLackLast || converted == hex) {
        EXPECT_EQ(converted, hex) << "the KSS command with --data-only on the .KSS gives the .HEX";
    } else {
        EXPECT_TRUE(converted.starts_with(hex)) << "the .HEX lacks at most the last frame";
        EXPECT_EQ(test::crLfLines(converted).size(), test::crLfLines(hex).size() + 1);
    }

    const std::vector<std::string> hexLines = test::crLfLines(hex);
    EXPECT_TRUE(hex.empty() || hex.ends_with("\r\n")) << "the .HEX ends in a whole line";
    EXPECT_TRUE(csv.ends_with("\r\n")) << "the .csv ends in a whole row";
    std::vector<std::string> lines = test::crLfLines(csv);
    EXPECT_FALSE(lines.empty());
    if (lines.empty())
        return rows;
    EXPECT_EQ(lines[0], "time_utc,kiss_port,kiss_command,bytes,hex");
    lines.erase(lines.begin());
    if (mayLackLast && lines.size() + 1 == hexLines.size()) {
        // the .csv row of the last frame had not been written
    } else {
        EXPECT_EQ(lines.size(), hexLines.size()) << "a .csv row for each .HEX line";
    }
    // Field by field: a regular expression over a row of a 1 MiB frame would overflow the stack.
    static const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    auto nibble = [](const std::string& f) {
        return (f.size() == 1 && f[0] >= '0' && f[0] <= '9') || f == "10" || f == "11" ||
               f == "12" || f == "13" || f == "14" || f == "15";
    };
    std::string previous;
    for (std::size_t i = 0; i < lines.size() && i < hexLines.size(); ++i) {
        std::vector<std::string> f;
        for (std::size_t at = 0;;) {
            std::size_t comma = lines[i].find(',', at);
            f.push_back(lines[i].substr(at, comma - at));
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
        std::string digits;
        for (char c : hexLines[i])
            if (c != ' ')
                digits += c;
        if (f.size() != 5 || !std::regex_match(f[0], time) || !nibble(f[1]) || f[2] != "0" ||
            f[3] != std::to_string(hexLines[i].size() / 3) || f[4] != digits) {
            ADD_FAILURE() << "row " << i << " is not the row of .HEX line " << i << ": "
                          << lines[i].substr(0, 200);
            continue;
        }
        EXPECT_GE(f[0], previous) << "row " << i << ": times in order";
        previous = f[0];
        rows.push_back({f[0], lines[i].substr(f[0].size())});
    }
    return rows;
}

/// The same for files on disk; after a capture without frames, none of them exists.
inline std::vector<CsvRow> expectCaptureAgrees(const std::string& base, bool mayLackLast = false) {
    namespace fs = std::filesystem;
    const bool kss = fs::exists(base + ".KSS"), hex = fs::exists(base + ".HEX"),
               csv = fs::exists(base + ".csv");
    EXPECT_TRUE(kss == hex && hex == csv) << "all three files or none";
    if (!kss || !hex || !csv)
        return {};
    EXPECT_FALSE(readFile(base + ".KSS").empty()) << "files are made only for a frame";
    return expectFilesAgree(readFile(base + ".KSS"), readFile(base + ".HEX"),
                            readFile(base + ".csv"), mayLackLast);
}

/// The data frames of `frames` (low nibble of the type byte 0).
inline std::vector<model::TypedFrame> dataFrames(const std::vector<model::TypedFrame>& frames) {
    std::vector<model::TypedFrame> data;
    for (const model::TypedFrame& f : frames)
        if ((f.type & 0x0F) == 0)
            data.push_back(f);
    return data;
}

/// The capture at `base` holds exactly `all` in its .KSS and their data frames in its .HEX and
/// .csv, and its files agree.
inline void expectCaptured(const std::string& base, const std::vector<model::TypedFrame>& all) {
    if (all.empty()) {
        for (const char* ext : {".KSS", ".HEX", ".csv"})
            EXPECT_FALSE(std::filesystem::exists(base + ext)) << ext;
        return;
    }
    EXPECT_EQ(model::groups(readFile(base + ".KSS")), model::groups(model::kssFile(all)));
    const std::vector<model::TypedFrame> frames = dataFrames(all);
    EXPECT_EQ(readFile(base + ".HEX"), model::hexFile(frames));
    std::vector<CsvRow> rows = expectCaptureAgrees(base);
    ASSERT_EQ(rows.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(rows[i].afterTime, model::csvRowAfterTime(frames[i])) << "row " << i;
}

} // namespace kisshex::test
