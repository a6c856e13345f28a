// make_captures BASE MEGABYTES [SEED]: writes BASE.kss and BASE.txt, and the .HEX files they
// must become, BASE.kss.HEX and BASE.txt.HEX.
// make_captures --stamped FILE MEGABYTES MAXFRAME: writes the .KSS capture FILE of small
// frames after timestamp frames, up to MAXFRAME bytes each.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "capture_gen.h"

int main(int argc, char** argv) {
    const bool stamped = argc > 1 && std::string_view(argv[1]) == "--stamped";
    if (argc < 3 || (stamped && argc != 5)) {
        std::fprintf(stderr, "Usage: make_captures BASE MEGABYTES [SEED]\n"
                             "       make_captures --stamped FILE MEGABYTES MAXFRAME\n");
        return 2;
    }
    try {
        if (stamped) {
            const auto bytes = static_cast<std::uint64_t>(std::atof(argv[3]) * 1024 * 1024);
            const auto frames = kisshex::bench::writeStampedCapture(
                argv[2], bytes, static_cast<std::uint32_t>(std::atoi(argv[4])));
            std::printf("%s: %llu data frames\n", argv[2], static_cast<unsigned long long>(frames));
            return 0;
        }
        const std::string base = argv[1];
        const double megabytes = std::atof(argv[2]);
        const auto seed = static_cast<std::uint32_t>(argc > 3 ? std::atoi(argv[3]) : 1);
        auto stats = kisshex::bench::writeCapture(
            {base + ".kss", base + ".txt", base + ".kss.HEX", base + ".txt.HEX"},
            static_cast<std::uint64_t>(megabytes * 1024 * 1024), seed);
        std::printf("%s: %llu frames, .kss %llu bytes, .txt %llu bytes, .HEX %llu bytes\n",
                    base.c_str(), static_cast<unsigned long long>(stats.frames),
                    static_cast<unsigned long long>(stats.kssBytes),
                    static_cast<unsigned long long>(stats.txtBytes),
                    static_cast<unsigned long long>(stats.hexBytes));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_captures: %s\n", e.what());
        return 1;
    }
    return 0;
}
