// The station window's questions: a folder for the captures, a frame log to send, what "Send
// what is left" is to send, and whether to stop while frames wait. Each is a seam of the window, so
// that tests answer it without a modal loop; these are the system's dialogs and a small window of
// the program's own.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kisshex::win32 {

/// A question whose Yes and No read as what they do (`yes`, `no`), with Cancel: IDYES, IDNO or
/// IDCANCEL.
int askWith(HWND owner, const std::wstring& text, const wchar_t* yes, const wchar_t* no);

/// What "Send what is left" may send: the current capture's frame log or another, and the
/// frames each server refused in the current capture.
struct LeftOffer {
    std::string currentCsv;                // empty: no capture yet
    std::vector<std::string> servers;      // as messages show them
    std::vector<std::size_t> refusedCount; // per server, in the current capture
};

/// What the user chose to send.
struct LeftChoice {
    std::string csvPath;
    std::vector<bool> sendRefused; // per server: what it refused goes again
};

/// The system's folder chooser, starting at `start`; the chosen folder, or nothing.
std::optional<std::string> chooseFolderDialog(HWND owner, const std::string& start);
/// The system's open dialog for a .csv frame log; the working folder stays as it is, since an
/// empty capture folder means that one.
std::optional<std::string> chooseCsvDialog(HWND owner);

/// The controls of the "Send what is left" window, by their ids.
enum LeftItem : int {
    idThisCapture = 401,
    idOtherCsv,
    idOtherCsvEdit,
    idOtherCsvButton,
    idRefusedFirst = 420, // one check box per server from here
};

/// Asks, in a window of its own modal to `owner`, which frame log to send and, for this
/// capture's, which servers get again what they refused. `chooseCsv` picks another frame log.
std::optional<LeftChoice>
askWhatIsLeft(HWND owner, const LeftOffer& offer,
              const std::function<std::optional<std::string>(HWND)>& chooseCsv, double scale);

} // namespace kisshex::win32
