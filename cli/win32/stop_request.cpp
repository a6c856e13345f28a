#include "stop_request.h"

#include <atomic>
#include <windows.h>

namespace kisshex::cli {

namespace {

std::atomic<bool> stopped{false};
HANDLE stopEvent = nullptr; // set with `stopped`, for the waits

// Runs on a thread of its own that the system starts for each console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (stopped.exchange(true) && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT))
        return FALSE; // the second one: the default handler ends the process at once
    ::SetEvent(stopEvent);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: hold on while the run finishes its frame, as
        // long as the system gives (about 5 s for a closed console).
        ::Sleep(INFINITE);
    }
    return TRUE;
}

} // namespace

void catchStopRequests() {
    stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() {
    return stopped.load();
}

bool waitSeconds(int seconds) {
    if (!stopEvent) {
        ::Sleep(static_cast<DWORD>(seconds) * 1000);
        return true;
    }
    return ::WaitForSingleObject(stopEvent, static_cast<DWORD>(seconds) * 1000) == WAIT_TIMEOUT;
}

} // namespace kisshex::cli
