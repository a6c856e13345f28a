// --forward in a live capture: each data frame sent to telemetry servers as it arrives, by the
// submission's forwarder, with the submission's options. Kept apart from the capture's front end,
// which sees only this small face of it.
#pragma once

#include <cstdint>
#include <functional>
#include <getopt.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kisshex {
class Waiter;
}

namespace kisshex::cli {

/// How forwarding prints: a message on standard error, lines on standard output, and lines made
/// already (a summary) on standard error.
struct ForwardPrint {
    std::function<void(const std::string&)> note;
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> lines;
};

class LiveForwarding {
public:
    LiveForwarding();
    ~LiveForwarding();
    LiveForwarding(const LiveForwarding&) = delete;
    LiveForwarding& operator=(const LiveForwarding&) = delete;

    /// `own` (ending in the all-zero entry) followed by forwarding's options.
    std::vector<option> withOptions(const option* own) const;
    /// Takes --forward's URL; the usage error's message, or nothing.
    std::optional<std::string> takeUrl(const char* url);
    /// Takes an option getopt_long gave (`c`, its table `entry`) that the capture does not know;
    /// false when it is none of forwarding's either. `error` gets a usage error's message.
    bool takeOption(int c, const option& entry, const char* value,
                    std::optional<std::string>& error);
    /// After the last argument: the usage error's message, or nothing.
    std::optional<std::string> finishOptions();
    /// The --help lines of forwarding's options, or nothing where there are none.
    std::string help() const;
    bool wanted() const;

    /// Checks what forwarding needs before anything is recorded and readies what must be made
    /// before any thread; throws.
    void prepare();
    /// Starts sending the rows of the capture's .csv.
    void start(const std::string& csvPath, ForwardPrint print);
    /// Rows have been appended to the .csv, `dataRows` data rows in all so far.
    void rowsAppended(std::uint64_t dataRows);
    /// Stops sending after at most --timeout more, saying what is left; a request to stop
    /// that `waiter` sees meanwhile ends it at once.
    void stop(Waiter& waiter);
    /// A line per server; true when every frame went.
    bool printSummary();

private:
    struct State;
    std::unique_ptr<State> state_;
    bool abandoned_ = false;
};

} // namespace kisshex::cli
