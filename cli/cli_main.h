// kisshex-cli as one function of UTF-8 arguments, which each system's entry point calls once it
// has readied the standard streams (posix/entry.cpp, win32/entry.cpp).
#pragma once

namespace kisshex {

/// The whole run of kisshex-cli; returns the exit status.
int cliMain(int argc, char** argv);

} // namespace kisshex
