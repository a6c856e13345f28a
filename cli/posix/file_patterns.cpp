#include "file_patterns.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace kisshex::cli {

// The shell has expanded what it would; what is left is meant as it stands.
std::vector<std::string> filesNamedBy(const std::string& arg) {
    return {arg};
}

std::vector<std::string> filesEndingIn(const std::string& folder, const std::string& extension) {
    std::vector<std::string> files;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return files;
    const std::string head = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (name.size() > extension.size() && name.ends_with(extension) &&
            ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
            files.push_back(head + name);
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace kisshex::cli
