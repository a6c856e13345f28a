// Texts of this project's own in the windows: who made it and where to find it.
#pragma once

namespace kisshex::ui {

inline constexpr const char* kAuthorCredit = "kisshex contributors";
inline constexpr const char* kWebAddress = "https://kisshex.example.org/";
inline constexpr const char* kHelpSignOff = "kisshex";

} // namespace kisshex::ui
