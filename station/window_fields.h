// What a station window's fields and command line make of the settings, for both windows: the
// command line's options over the settings kept from the last run, the address as the source's
// kind changes, a NORAD rule from the two
// cells of a rules grid row, the serial speeds offered, and the frames "Send what is left"
// passes over at each server.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frame_table.h"
#include "station_settings.h"

namespace kisshex::station {

/// The settings a window opens with: `saved` with what the options named in `given` (as
/// OptionsRead::given has them) set in `options`. Options that belong together are taken
/// together: --forward gives the whole list of servers, --norad and --norad-rule the NORAD IDs
/// (the single one and the rules), --latitude, --longitude and --locator the position.
StationSettings optionsOverSaved(const StationSettings& saved, const StationSettings& options,
                                 const std::vector<std::string>& given);

/// The settings as both windows' fields first show them: an empty address is this machine's
/// with the kind's port (127.0.0.1:8001 for KISS TCP), so that a first start can start at once
/// against a TNC program on this machine.
StationSettings fieldsShown(StationSettings settings);

/// The address field once the source's kind is `to`: a port that was either kind's default
/// becomes `to`'s, an empty field this machine's address with `to`'s port; for a serial line,
/// and for any other port, it stays as it is.
std::string addressForKind(std::string_view address, SourceKind to);

/// The two cells of a rules grid row: "DP0ABC-2" or "port:1", and the NORAD ID.
struct RuleCells {
    std::string who, noradId;
    bool operator==(const RuleCells&) const = default;
};
RuleCells cellsOf(const submit::NoradRule& rule);
/// The rule a row's cells give (blanks around them ignored), or what is wrong with them.
std::variant<submit::NoradRule, std::string> ruleOfCells(std::string_view who,
                                                         std::string_view noradId);

/// The serial speeds a window offers, those this system's serial lines take.
std::vector<unsigned> offeredBauds();

} // namespace kisshex::station
