// A check shared by the tests and the fuzz targets, free of any test framework.
#pragma once

#include <cstddef>
#include <string_view>

namespace kisshex::test {

/// True when `line` is nothing but byte groups: two uppercase hexadecimal digits and a space.
inline bool isByteGroups(std::string_view line) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (line.size() % 3 != 0)
        return false;
    for (std::size_t i = 0; i < line.size(); i += 3) {
        if (!hex(line[i]) || !hex(line[i + 1]) || line[i + 2] != ' ')
            return false;
    }
    return true;
}

} // namespace kisshex::test
