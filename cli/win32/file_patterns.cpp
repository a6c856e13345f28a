#include "file_patterns.h"

#include <algorithm>
#include <windows.h>

#include "utf16.h"

namespace kisshex::cli {

std::vector<std::string> filesNamedBy(const std::string& arg) {
    // No file name holds a * or a ? on Windows: an argument with one is a pattern.
    const std::size_t wild = arg.find_first_of("*?");
    if (wild == std::string::npos)
        return {arg};
    // The pattern's folder part is kept as given, so that what is shown reads as it was typed.
    const std::size_t slash = arg.find_last_of("\\/:", wild);
    const std::string folder = slash == std::string::npos ? "" : arg.substr(0, slash + 1);
    if (folder.find_first_of("*?") != std::string::npos)
        return {arg};
    std::wstring pattern;
    try {
        pattern = toUtf16(arg);
    } catch (...) {
        return {arg};
    }
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return {};
    std::vector<std::string> files;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files.push_back(folder + toUtf8(found.cFileName));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> filesEndingIn(const std::string& folder, const std::string& extension) {
    const std::string head =
        folder.empty() || folder.back() == '\\' || folder.back() == '/' ? folder : folder + "\\";
    std::vector<std::string> files;
    // The system's match takes short names too ("x.csvx" for "*.csv"): the name decides.
    for (std::string& file : filesNamedBy(head + "*" + extension)) {
        if (file.size() > head.size() + extension.size() && file.ends_with(extension))
            files.push_back(std::move(file));
    }
    return files;
}

} // namespace kisshex::cli
