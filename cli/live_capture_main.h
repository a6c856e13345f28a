// kisshex-cli --connect: a live capture from a KISS TCP server. The options, the messages and
// the summary the user reads, around the live library's capture loop.
#pragma once

#include <string_view>

namespace kisshex {

inline constexpr std::string_view kLiveUsage =
    "Usage: kisshex-cli --connect HOST[:PORT] [-o DIR] [--name NAME] [--print-frames]\n"
    "                   [--frames N] [--seconds S]\n"
    "                   [--forward URL... --norad ID --callsign CALL\n"
    "                    (--latitude LAT --longitude LON | --locator LOC) [--grid]\n"
    "                    [--dry-run] [--ledger FILE] [--timeout SECONDS] [--cacert FILE]]\n";

inline constexpr std::string_view kLiveHelp =
    "\n"
    "With --connect it records the frames a KISS TCP server (a software TNC) sends, as they\n"
    "arrive, to DIR/NAME.KSS, DIR/NAME.HEX and DIR/NAME.csv (time, port, command, bytes, hex):\n"
    "  --connect HOST[:PORT]  a name, an IPv4 address or [IPv6]; PORT 8001 when left out\n"
    "  -o DIR                 write the files to DIR (default: the current directory)\n"
    "  --name NAME            the files' name (default: the UTC start time, YYYY-MM-DD_HHMMSS);\n"
    "                         files of that name are never overwritten\n"
    "  --print-frames         print each frame as it arrives; lines a stalled standard output\n"
    "                         cannot take are left out of the print (never the files) and counted\n"
    "  --frames N             stop after N frames (at most 1000000000)\n"
    "  --seconds S            stop after S seconds (at most 31536000, a year)\n"
    "  --forward URL          send each data frame to this SiDS server as it arrives, from\n"
    "                         the .csv, with --submit's options and ledger; given more than\n"
    "                         once, to each server. Frames a server has not taken when the\n"
    "                         capture stops (after at most --timeout more) are left for\n"
    "                         kisshex-cli --submit URL ... DIR/NAME.csv, which sends each once.\n"
    "                         The ledger stays locked until the capture ends.\n"
    "It reconnects every 2 s until stopped by Ctrl+C or SIGTERM. Exit status: 0 when stopped,\n"
    "1 when it cannot start, never connected, a file cannot be written or a frame to forward\n"
    "failed, is unknown or was left, 2 for a usage error.\n";

/// The whole run of kisshex-cli --connect; returns the exit status.
int liveCaptureMain(int argc, char** argv);

} // namespace kisshex
