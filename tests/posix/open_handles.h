// How many files this process has open, to show that a command closed what it opened.
#pragma once

#include <dirent.h>

namespace kisshex::test {

/// The descriptors this process has open.
inline int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count - 3; // ".", ".." and the one opendir holds
}

} // namespace kisshex::test
