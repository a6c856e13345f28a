// The station's fields as the command line takes them: any text as a latitude, a longitude and
// a NORAD ID, checked against the plain models; a coordinate given in the SiDS form it was
// turned into stays as it is.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sids.h"

namespace {

using namespace kisshex;
using namespace kisshex::fuzz;

void checkCoordinate(const std::string& text, submit::Axis axis) {
    const bool latitude = axis == submit::Axis::Latitude;
    const auto coordinate = submit::sidsCoordinate(text, axis);
    require(coordinate == model::sidsCoordinate(text, latitude),
            "a coordinate is read as the model reads it");
    if (coordinate)
        require(submit::sidsCoordinate(*coordinate, axis) == coordinate,
                "a coordinate in the SiDS form is taken as it is");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkCoordinate(text, submit::Axis::Latitude);
    checkCoordinate(text, submit::Axis::Longitude);
    const auto id = submit::noradIdOf(text);
    require(id == model::noradId(text), "a NORAD ID is read as the model reads it");
    if (id)
        require(submit::noradIdOf(*id) == id, "a NORAD ID as sent reads as itself");
    return 0;
}
