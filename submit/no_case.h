// ASCII comparisons that ignore case, for file extensions, URL schemes and HTTP header names.
#pragma once

#include <cstddef>
#include <string_view>

namespace kisshex::submit {

/// True when `text` starts with `prefix`, which is given in lower case.
inline bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if ((text[i] | 0x20) != prefix[i])
            return false;
    }
    return true;
}

/// True when `text` ends with `suffix`, which is given in lower case.
inline bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           startsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace kisshex::submit
