// kisshex-cli --connect, --agw and --serial: a live capture from a TNC. The options, the messages
// and the summary the user reads, around the live library's capture loop.
#pragma once

#include <getopt.h>
#include <string>
#include <string_view>
#include <vector>

namespace kisshex {

inline constexpr std::string_view kLiveUsage =
    "Usage: kisshex-cli --connect HOST[:PORT] | --agw HOST[:PORT]\n"
    "                   | --serial DEVICE [--baud N] [--rtscts] [--tnc-init TEXT]\n"
    "                   [-o DIR] [--name NAME] [--print-frames] [--frames N] [--seconds S]\n"
    "                   [--forward URL... --norad ID --callsign CALL\n"
    "                    (--latitude LAT --longitude LON | --locator LOC) [--grid]\n"
    "                    [--dry-run] [--ledger FILE] [--timeout SECONDS] [--cacert FILE]]\n";

/// The help of the live capture; its serial examples and stop keys are the system's.
std::string liveHelp();

/// How each system names a serial line (posix/entry.cpp, win32/entry.cpp), and stops a capture.
extern const std::string_view kSerialExamples;
extern const std::string_view kStopKeys;

inline constexpr std::string_view kLiveHelpStart =
    "\n"
    "With --connect, --agw or --serial it records the frames a TNC sends, as they arrive, to\n"
    "DIR/NAME.KSS (every frame), DIR/NAME.HEX (the data frames) and DIR/NAME.csv (time, port,\n"
    "command, bytes, hex of each data frame; the time of a timestamp frame just before it, when a\n"
    "decoder sends one, else the arrival):\n"
    "  --connect HOST[:PORT]  a KISS TCP server (a software TNC); a name, an IPv4 address or\n"
    "                         [IPv6]; PORT 8001 when left out\n"
    "  --agw HOST[:PORT]      an AGW server (a soundmodem, Dire Wolf); PORT 8000 when left out;\n"
    "                         each raw frame is recorded as a KISS data frame of its port\n"
    "  --serial DEVICE        a KISS TNC on a serial line (";
inline constexpr std::string_view kLiveHelpMiddle =
    "), raw 8N1\n"
    "  --baud N               the serial line's speed (default 9600)\n"
    "  --rtscts               hardware flow control on the serial line (default none)\n"
    "  --tnc-init TEXT        sent once the serial line is open, before any frame is read: the\n"
    "                         words that put the TNC into KISS mode, with \\r, \\n, \\xNN, \\\\\n"
    "  -o DIR                 write the files to DIR (default: the current directory)\n"
    "  --name NAME            the files' name (default: the UTC start time, YYYY-MM-DD_HHMMSS);\n"
    "                         files of that name are never overwritten\n"
    "  --print-frames         print each frame as it arrives; lines a stalled standard output\n"
    "                         cannot take are left out of the print (never the files) and counted\n"
    "  --frames N             stop after N data frames (at most 1000000000)\n"
    "  --seconds S            stop after S seconds (at most 31536000, a year)\n"
    "  --forward URL          send each data frame to this SiDS server as it arrives, from\n"
    "                         the .csv, with --submit's options and ledger; given more than\n"
    "                         once, to each server. Frames a server has not taken when the\n"
    "                         capture stops (after at most --timeout more; a second stop ends\n"
    "                         that wait) are left for kisshex-cli --submit URL ... DIR/NAME.csv,\n"
    "                         which sends each once, also while captures run.\n"
    "It connects again (opens the device again) every 2 s until stopped by ";
inline constexpr std::string_view kLiveHelpEnd =
    ".\n"
    "NAME.KSS converted with --kss --data-only gives NAME.HEX. Exit status: 0 when stopped, 1\n"
    "when it cannot start, never connected, a file cannot be written or a frame to forward\n"
    "failed, is unknown or was left, 2 for a usage error.\n";

/// The live capture's long options, ending in the all-zero entry.
std::vector<option> liveOptionTable();

/// The whole run of kisshex-cli --connect; returns the exit status.
int liveCaptureMain(int argc, char** argv);

} // namespace kisshex
