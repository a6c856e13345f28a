#include "stop_request.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <initializer_list>

namespace kisshex::cli {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signal) {
    stopSignal = signal;
}

} // namespace

void catchStopRequests() {
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESETHAND; // no SA_RESTART: a wait for the ledger's lock is cut short
    sigemptyset(&action.sa_mask);
    // A closed terminal or ssh session (SIGHUP) stops as SIGTERM does.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
}

bool stopRequested() {
    return stopSignal != 0;
}

bool waitSeconds(int seconds) {
    timespec left{seconds, 0};
    while (!stopRequested()) {
        if (::nanosleep(&left, &left) == 0)
            return true;
        if (errno != EINTR)
            return true;
    }
    return false;
}

} // namespace kisshex::cli
