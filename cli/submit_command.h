// kisshex-cli --submit: sends the frames of captures and frame logs to a telemetry server.
#pragma once

#include <getopt.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame_log.h"
#include "server_options.h"

namespace kisshex {

/// A submission: the servers and the station, and the files it sends.
struct SubmitRun {
    cli::ServerOptions server;
    std::optional<Millis> time; // the reception time of files that hold none
    bool retryRefused = false;  // what a server refused before goes again
    bool verbose = false;       // a line for every frame, those skipped too
    std::vector<std::string> files;
    std::set<std::string> matched;      // files a pattern named, not the user
    std::vector<std::string> unmatched; // patterns that match no file
};

/// The submission's long options, ending in the all-zero entry.
std::vector<option> submitOptionTable();

/// Parses the submission's options, runs it and returns the exit status: 0 when every frame
/// was sent or already sent, 1 when any file was refused or any frame failed, is unknown or
/// was not tried, 2 for a usage error.
int runSubmitCommand(int argc, char** argv);

/// Runs a submission whose options are read and whole; its exit status as above.
int runSubmission(const SubmitRun& run);

} // namespace kisshex
