// Forwarding where the submission is not built yet: a live capture records, --forward is refused.
#include "live_forward.h"

#include <cstring>

namespace kisshex::cli {

struct LiveForwarding::State {};

LiveForwarding::LiveForwarding() = default;
LiveForwarding::~LiveForwarding() = default;

std::vector<option> LiveForwarding::withOptions(const option* own) const {
    std::vector<option> all;
    for (; own->name != nullptr; ++own)
        all.push_back(*own);
    all.push_back({nullptr, 0, nullptr, 0});
    return all;
}

std::optional<std::string> LiveForwarding::takeUrl(const char*) {
    return "--forward is not available on Windows yet";
}

bool LiveForwarding::takeOption(int, const option&, const char*, std::optional<std::string>&) {
    return false;
}

std::optional<std::string> LiveForwarding::finishOptions() {
    return std::nullopt;
}

std::string LiveForwarding::help() const {
    return {};
}

bool LiveForwarding::wanted() const {
    return false;
}

void LiveForwarding::prepare() {}
void LiveForwarding::start(const std::string&, ForwardPrint) {}
void LiveForwarding::rowsAppended() {}
void LiveForwarding::stop() {}

bool LiveForwarding::printSummary() {
    return true;
}

} // namespace kisshex::cli
