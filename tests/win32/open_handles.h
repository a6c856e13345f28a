// How many files this process has open, to show that a command closed what it opened.
#pragma once

#include <windows.h>

namespace kisshex::test {

/// The handles this process has open, files and others.
inline int openDescriptors() {
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return static_cast<int>(count);
}

} // namespace kisshex::test
