#include "file_patterns.h"

namespace kisshex::cli {

// The shell has expanded what it would; what is left is meant as it stands.
std::vector<std::string> filesNamedBy(const std::string& arg) {
    return {arg};
}

} // namespace kisshex::cli
