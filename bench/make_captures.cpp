// make_captures BASE MEGABYTES [SEED]: writes BASE.kss and BASE.txt, and the .HEX files they
// must become, BASE.kss.HEX and BASE.txt.HEX.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "capture_gen.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "Usage: make_captures BASE MEGABYTES [SEED]\n");
        return 2;
    }
    const std::string base = argv[1];
    const double megabytes = std::atof(argv[2]);
    const auto seed = static_cast<std::uint32_t>(argc > 3 ? std::atoi(argv[3]) : 1);
    try {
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
