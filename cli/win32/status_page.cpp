// The status page on Windows: none; a station there has its window.

#include "status_page.h"

#include <stdexcept>

namespace kisshex::cli {

std::unique_ptr<StatusPage> makeStatusPage(const station::StationSettings& settings) {
    if (settings.http.empty())
        return nullptr;
    throw std::runtime_error("--http: kisshex-cli.exe serves no status page; the station window "
                             "(kisshex.exe --station) shows the same");
}

} // namespace kisshex::cli
