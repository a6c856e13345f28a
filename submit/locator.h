// The station's position as a Maidenhead locator, the world grid radio amateurs give their
// squares in: fields of 20 by 10 degrees (letters A to R), squares of 2 by 1 degrees (digits),
// subsquares of 5 by 2.5 minutes (letters a to x) and extended squares a tenth of that (digits).
// "JO31le" names a subsquare; the position sent for it is its centre. Positions are taken and
// given in the SiDS form of a coordinate ("51.1875N", "6.958333E").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kisshex::submit {

struct GridPosition {
    std::string latitude;  // SiDS form
    std::string longitude; // SiDS form
};

/// The centre of the square a locator of 4, 6 or 8 characters names, its letters in either case
/// ("JO31", "jo31LE", "JO31le34"); nothing for anything else.
std::optional<GridPosition> locatorCentre(std::string_view locator);

/// The locator of `chars` characters (4, 6 or 8) of the square holding a position in SiDS form.
/// The north pole and the 180th meridian lie in the last square, as the grid has no row or
/// column beyond them. Nothing when a coordinate is not in SiDS form.
std::optional<std::string> locatorOf(std::string_view latitude, std::string_view longitude,
                                     int chars = 6);

/// The centre of the 6-character square holding a position in SiDS form: a station's position
/// coarsened to about 5 km, for servers that publish it with the frames.
std::optional<GridPosition> gridCentreOf(std::string_view latitude, std::string_view longitude);

} // namespace kisshex::submit
