// The status page on POSIX systems: web/'s board and server.

#include "status_page.h"

#include "status_board.h"
#include "status_server.h"

namespace kisshex::cli {

namespace {

class BoardPage : public StatusPage {
public:
    explicit BoardPage(const station::StationSettings& settings)
        : address_(settings.http), board_(settings) {}

    station::StationView& view() override { return board_; }

    std::string serve(station::StationSession& session) override {
        board_.setState([&session] {
            return web::SessionState{session.captureCounts(), session.serverCounts(),
                                     session.link()};
        });
        server_ =
            std::make_unique<web::StatusServer>(address_, station::httpAddress(address_), board_);
        if (server_->local())
            return "status page on " + server_->url() + " (this machine only)";
        return "status page on " + server_->url() +
               ": anyone who can reach this address can read it";
    }

    void prepared(const station::StationSession& session) override {
        board_.setSourceName(session.sourceName());
    }

    void stop() override { server_.reset(); }

private:
    std::string address_;
    web::StatusBoard board_;
    std::unique_ptr<web::StatusServer> server_;
};

} // namespace

std::unique_ptr<StatusPage> makeStatusPage(const station::StationSettings& settings) {
    if (settings.http.empty())
        return nullptr;
    return std::make_unique<BoardPage>(settings);
}

} // namespace kisshex::cli
