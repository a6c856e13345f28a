// Maidenhead locators: positions to squares and squares to their centres, against places whose
// squares are known, in both hemispheres, on both sides of the 180th meridian and at the poles.

#include <gtest/gtest.h>

#include "locator.h"

namespace kisshex::submit {
namespace {

TEST(Locator, SquaresOfKnownPlaces) {
    struct Case {
        const char* place;
        const char* latitude;
        const char* longitude;
        const char* square6;
        const char* square8;
    };
    const Case cases[] = {
        {"Duesseldorf", "51.2277N", "6.7735E", "JO31jf", "JO31jf24"},
        {"Munich", "48.1374N", "11.5755E", "JN58sd", "JN58sd92"},
        {"Sydney", "33.8688S", "151.2093E", "QF56od", "QF56od51"},
        {"New York", "40.7128N", "74.006W", "FN20xr", "FN20xr91"},
        {"Fiji, west of 180", "17.5S", "179.99E", "RH92xm", "RH92xm80"},
        {"Samoa, east of 180", "13.8S", "171.75W", "AH46de", "AH46de08"},
        {"the origin", "0N", "0E", "JJ00aa", "JJ00aa00"},
        {"the south pole", "90S", "0E", "JA00aa", "JA00aa00"},
        {"the north pole, in the last row", "90.0N", "0.0E", "JR09ax", "JR09ax09"},
        {"180 east, in the last column", "0N", "180E", "RJ90xa", "RJ90xa90"},
        {"180 west", "0.000000N", "180.000000W", "AJ00aa", "AJ00aa00"},
        {"a corner of squares, to the millionth", "0.999999N", "1.999999E", "JJ00xx", "JJ00xx99"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(locatorOf(c.latitude, c.longitude, 6), c.square6) << c.place;
        EXPECT_EQ(locatorOf(c.latitude, c.longitude, 8), c.square8) << c.place;
        EXPECT_EQ(locatorOf(c.latitude, c.longitude, 4), std::string(c.square6, 4)) << c.place;
    }
}

TEST(Locator, CentresOfSquares) {
    struct Case {
        const char* locator;
        const char* latitude;
        const char* longitude;
    };
    const Case cases[] = {
        {"JO31le", "51.1875N", "6.958333E"},
        {"jo31LE", "51.1875N", "6.958333E"},
        {"JO31", "51.5N", "7.0E"},
        {"JO31le34", "51.185417N", "6.945833E"},
        {"QF56od", "33.854167S", "151.208333E"},
        {"AH46de", "13.8125S", "171.708333W"},
        {"RR99xx", "89.979167N", "179.958333E"},
        {"AA00aa", "89.979167S", "179.958333W"},
        {"JJ00", "0.5N", "1.0E"},
        {"II99xx", "0.020833S", "0.041667W"},
    };
    for (const Case& c : cases) {
        const auto centre = locatorCentre(c.locator);
        ASSERT_TRUE(centre) << c.locator;
        EXPECT_EQ(centre->latitude, c.latitude) << c.locator;
        EXPECT_EQ(centre->longitude, c.longitude) << c.locator;
    }
}

TEST(Locator, RefusesWhatIsNoLocator) {
    for (const char* text : {"", "J", "JO3", "JO31l", "JO31le3", "JO31le345", "JS31", "SO31",
                             "JO3a", "1O31", "JO31ly", "JO31yl", "JO31le3x", "JO31 le", "JO31le\n"})
        EXPECT_FALSE(locatorCentre(text)) << text;
    EXPECT_FALSE(locatorOf("91N", "0E"));
    EXPECT_FALSE(locatorOf("0N", "180.000001E"));
    EXPECT_FALSE(locatorOf("0E", "0N"));
    EXPECT_FALSE(locatorOf("0N", "0E", 5));
}

TEST(Locator, GridSendsTheCentreOfTheStationsSubsquare) {
    struct Case {
        const char* latitude;
        const char* longitude;
        const char* centreLatitude;
        const char* centreLongitude;
    };
    const Case cases[] = {
        {"51.2277N", "6.7735E", "51.229167N", "6.791667E"},
        {"33.8688S", "151.2093E", "33.854167S", "151.208333E"},
        {"90N", "180E", "89.979167N", "179.958333E"},
        {"90S", "180W", "89.979167S", "179.958333W"},
    };
    for (const Case& c : cases) {
        const auto centre = gridCentreOf(c.latitude, c.longitude);
        ASSERT_TRUE(centre) << c.latitude << " " << c.longitude;
        EXPECT_EQ(centre->latitude, c.centreLatitude);
        EXPECT_EQ(centre->longitude, c.centreLongitude);
    }
}

} // namespace
} // namespace kisshex::submit
