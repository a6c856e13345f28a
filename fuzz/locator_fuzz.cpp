// Maidenhead locators as --locator takes them: any text gives nothing or the centre of the
// square the model finds in it, and the square of that centre is the text written normally.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "locator.h"

namespace {

using namespace kisshex;
using namespace kisshex::fuzz;

// Inside the square, not on its edge: 1/4800 degree is 625/3 millionths.
bool inside(long long micro, long long from, long long size) {
    return micro * 3 > from * 625 && micro * 3 < (from + size) * 625;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto centre = submit::locatorCentre(text);
    const auto square = model::maidenheadSquare(text);
    require(centre.has_value() == square.has_value(), "a locator is taken as the model takes it");
    if (!centre)
        return 0;
    const auto lat = model::sidsMicroFromCorner(centre->latitude, true);
    const auto lon = model::sidsMicroFromCorner(centre->longitude, false);
    require(lat && lon, "the centre is in the SiDS form");
    require(inside(*lat, square->south, square->height), "the centre is north of the south edge "
                                                         "and south of the north edge");
    require(inside(*lon, square->west, square->width), "the centre is between the west and the "
                                                       "east edge");
    const int chars = static_cast<int>(text.size());
    require(submit::locatorOf(centre->latitude, centre->longitude, chars) == square->normal,
            "the centre's square is the locator written normally");
    return 0;
}
