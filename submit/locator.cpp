#include "locator.h"

#include <cstdint>

namespace kisshex::submit {

namespace {

// Every corner and centre of the grid down to extended squares is a whole number of 1/480
// degree on both axes, so the arithmetic is exact.
constexpr std::int64_t kUnit = 480;

struct AxisGrid {
    std::int64_t field, square, subsquare, extended; // in 1/480 degree
    std::int64_t span;                               // the axis' whole range, in degrees
    char hemisphere[2];                              // below and above zero
};

constexpr AxisGrid kLongitude{20 * kUnit,      2 * kUnit, 2 * kUnit / 24,
                              2 * kUnit / 240, 360,       {'W', 'E'}};
constexpr AxisGrid kLatitude{10 * kUnit, kUnit, kUnit / 24, kUnit / 240, 180, {'S', 'N'}};

std::optional<int> indexOf(char c, char first, int count) {
    if (c >= 'a' && c <= 'z' && first >= 'A' && first <= 'Z')
        c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z' && first >= 'a' && first <= 'z')
        c = static_cast<char>(c - 'A' + 'a');
    const int i = c - first;
    if (i < 0 || i >= count)
        return std::nullopt;
    return i;
}

// A coordinate in 1/480 degree from the grid's corner, rounded to 6 decimals in SiDS form.
std::string sidsOf(std::int64_t fromCorner, const AxisGrid& axis) {
    const std::int64_t signedUnits = fromCorner - axis.span / 2 * kUnit;
    const std::int64_t units = signedUnits < 0 ? -signedUnits : signedUnits;
    const std::int64_t micro = (units * 1000000 + kUnit / 2) / kUnit;
    std::string digits = std::to_string(micro % 1000000);
    digits.insert(0, 6 - digits.size(), '0');
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const char hemisphere = signedUnits < 0 ? axis.hemisphere[0] : axis.hemisphere[1];
    return std::to_string(micro / 1000000) + "." + digits + hemisphere;
}

// A coordinate in SiDS form in millionths of a degree, signed.
std::optional<std::int64_t> microDegrees(std::string_view sids, const AxisGrid& axis) {
    if (sids.size() < 2)
        return std::nullopt;
    const char hemisphere = sids.back();
    if (hemisphere != axis.hemisphere[0] && hemisphere != axis.hemisphere[1])
        return std::nullopt;
    sids.remove_suffix(1);
    std::int64_t whole = 0, fraction = 0;
    int wholeDigits = 0, fractionDigits = 0;
    bool point = false;
    for (char c : sids) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9' && !point && wholeDigits < 3) {
            whole = whole * 10 + (c - '0');
            ++wholeDigits;
        } else if (c >= '0' && c <= '9' && point && fractionDigits < 6) {
            fraction = fraction * 10 + (c - '0');
            ++fractionDigits;
        } else {
            return std::nullopt;
        }
    }
    if (wholeDigits == 0)
        return std::nullopt;
    for (int i = fractionDigits; i < 6; ++i)
        fraction *= 10;
    const std::int64_t micro = whole * 1000000 + fraction;
    if (micro > axis.span / 2 * 1000000)
        return std::nullopt;
    return hemisphere == axis.hemisphere[0] ? -micro : micro;
}

struct Cell {
    int field, square, subsquare, extended;
};

// The cell holding a coordinate, its millionths of a degree counted from the grid's corner.
Cell cellOf(std::int64_t fromCorner, const AxisGrid& axis) {
    // The grid's far edge belongs to its last cell.
    const std::int64_t last = axis.span * 1000000 - 1;
    std::int64_t rest = fromCorner > last ? last : fromCorner;
    // Millionths of a degree to 1/480 degree and below, exactly: scale by 480 and 10 more.
    const std::int64_t tenths = rest * kUnit * 10 / 1000000; // in 1/4800 degree
    Cell cell{};
    std::int64_t t = tenths;
    cell.field = static_cast<int>(t / (axis.field * 10));
    t %= axis.field * 10;
    cell.square = static_cast<int>(t / (axis.square * 10));
    t %= axis.square * 10;
    // Subsquares and extended squares are not whole in 1/4800 degree: count in 24ths.
    const std::int64_t t24 = t * 24;
    cell.subsquare = static_cast<int>(t24 / (axis.square * 10));
    cell.extended = static_cast<int>(t24 % (axis.square * 10) * 10 / (axis.square * 10));
    return cell;
}

} // namespace

std::optional<GridPosition> locatorCentre(std::string_view locator) {
    if (locator.size() != 4 && locator.size() != 6 && locator.size() != 8)
        return std::nullopt;
    const char* const firsts = "AA00aa00";
    const int counts[] = {18, 18, 10, 10, 24, 24, 10, 10};
    int index[8] = {};
    for (std::size_t i = 0; i < locator.size(); ++i) {
        const auto at = indexOf(locator[i], firsts[i], counts[i]);
        if (!at)
            return std::nullopt;
        index[i] = *at;
    }
    auto centre = [&](const AxisGrid& axis, int offset) {
        const std::int64_t steps[] = {axis.field, axis.square, axis.subsquare, axis.extended};
        std::int64_t at = 0;
        const std::size_t pairs = locator.size() / 2;
        for (std::size_t pair = 0; pair < pairs; ++pair)
            at += index[2 * pair + offset] * steps[pair];
        return at + steps[pairs - 1] / 2;
    };
    return GridPosition{sidsOf(centre(kLatitude, 1), kLatitude),
                        sidsOf(centre(kLongitude, 0), kLongitude)};
}

std::optional<std::string> locatorOf(std::string_view latitude, std::string_view longitude,
                                     int chars) {
    const auto lat = microDegrees(latitude, kLatitude);
    const auto lon = microDegrees(longitude, kLongitude);
    if (!lat || !lon || (chars != 4 && chars != 6 && chars != 8))
        return std::nullopt;
    const Cell x = cellOf(*lon + 180000000, kLongitude);
    const Cell y = cellOf(*lat + 90000000, kLatitude);
    std::string out;
    out += static_cast<char>('A' + x.field);
    out += static_cast<char>('A' + y.field);
    out += static_cast<char>('0' + x.square);
    out += static_cast<char>('0' + y.square);
    if (chars >= 6) {
        out += static_cast<char>('a' + x.subsquare);
        out += static_cast<char>('a' + y.subsquare);
    }
    if (chars == 8) {
        out += static_cast<char>('0' + x.extended);
        out += static_cast<char>('0' + y.extended);
    }
    return out;
}

std::optional<GridPosition> gridCentreOf(std::string_view latitude, std::string_view longitude) {
    const auto locator = locatorOf(latitude, longitude, 6);
    if (!locator)
        return std::nullopt;
    return locatorCentre(*locator);
}

} // namespace kisshex::submit
