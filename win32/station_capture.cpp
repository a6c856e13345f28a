// The station window's capture: Start, Stop and the questions at the stop, the frames as they
// come in batches, the chosen frame's details, the notes and the counters, and Send what is
// left.
#include "station_form.h"

#include <algorithm>
#include <cwchar>
#include <set>
#include <variant>

#include "error_box.h"
#include "io_error.h"
#include "norad_rules.h"
#include "server_url.h"
#include "settings_file.h"
#include "station_page.h"
#include "station_dialogs.h"
#include "view_tee.h"
#include "window_fields.h"
#include "window_words.h"

namespace kisshex::win32 {

using station::SettingProblem;
using station::SourceKind;
using station::StationSettings;

namespace {

// The notes a station window keeps, running for days: the oldest half goes at the limit.
constexpr std::size_t kLogLinesKept = 2000;

// The columns of the frames: the fixed ones, then one for each server.
constexpr int kColumnWidths[] = {56, 150, 36, 80, 80, 52, 46, 190};
constexpr int kServerColumnWidth = 190;

// An edit control's lines end in CR LF.
std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string nowText() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    wchar_t text[32];
    swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour,
             t.wMinute, t.wSecond);
    return narrow(text);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The capture

void StationForm::showColumns(const station::FrameTable& table) {
    while (SendMessageW(FramesTable, LVM_DELETECOLUMN, 0, 0)) {
    }
    for (std::size_t c = 0; c < table.columns(); ++c)
        insertColumn(FramesTable, static_cast<int>(c), widen(table.title(c)),
                     scaled(c < std::size(kColumnWidths) ? kColumnWidths[c] : kServerColumnWidth));
}

void StationForm::note(const std::string& text) {
    pendingNotes_ +=
        (logLines_ == 0 && pendingNotes_.empty() ? "" : "\r\n") + nowText() + "  " + withCrLf(text);
    ++logLines_;
}

void StationForm::flushNotes() {
    if (pendingNotes_.empty())
        return;
    if (logLines_ > kLogLinesKept) {
        // The oldest half goes; a station window runs for days.
        const auto cut = SendMessageW(LogMemo, EM_LINEINDEX, kLogLinesKept / 2, 0);
        if (cut > 0) {
            SendMessageW(LogMemo, EM_SETSEL, 0, cut);
            SendMessageW(LogMemo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
            logLines_ -= kLogLinesKept / 2;
        }
    }
    const std::wstring text = widen(pendingNotes_);
    pendingNotes_.clear();
    const int end = GetWindowTextLengthW(LogMemo);
    SendMessageW(LogMemo, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    SendMessageW(LogMemo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    // The caret at the end of a long line scrolls the notes sideways; they read from the left.
    SendMessageW(LogMemo, WM_HSCROLL, SB_LEFT, 0);
}

void StationForm::StartButtonClick() {
    if (phase_ != Phase::Idle)
        return;
    closeRuleEditor(true, false);
    check();
    if (!problemsShown_.empty()) {
        // Said for a start asked on the command line, where no button was greyed.
        note("not started: the fields beside their problems need a change first");
        flushNotes();
        return;
    }
    const StationSettings settings = fieldSettings();
    // Starting a capture keeps its settings.
    dirty_ = true;
    save();

    // A sender still at work on the last capture keeps telling the view it was given.
    if (leftSender_ && !leftSender_->ended() && leftEvents_ == nullptr)
        leftEvents_ = std::move(events_);
    run_.reset();
    running_ = settings;
    events_ = std::make_unique<station::StationEvents>();
    table_ = std::make_unique<station::FrameTable>(station::serverUrls(settings));
    csvPath_.clear();
    shownDetails_.reset();
    SetWindowTextW(DetailsMemo, L"");
    SendMessageW(FramesTable, LVM_SETITEMCOUNT, 0, 0);
    showColumns(*table_);

    page_ = web::makeStatusPage(settings);
    pagePrepared_ = false;
    views_ = std::make_unique<station::ViewTee>(
        std::vector<station::StationView*>{events_.get(), page_ ? &page_->view() : nullptr});
    run_ = std::make_unique<station::StationRun>(settings, *views_);
    if (page_) {
        // A page that cannot listen is said; the capture goes on without it.
        try {
            note(page_->serve(run_->session()));
        } catch (const std::exception& e) {
            note(std::string(e.what()) + "; the capture goes on without its status page");
        }
    }
    phase_ = Phase::Running;
    enableFields();
    check();
    setText(LinkLabel, station::linkText(run_->session().link()));
}

bool StationForm::askToStop() {
    if (phase_ != Phase::Running)
        return true;
    const std::vector<std::string> urls = station::serverUrls(running_);
    std::vector<std::int64_t> pending;
    if (run_->started())
        pending = run_->session().pending();
    if (station::framesWaiting(pending) == 0) {
        run_->stop();
    } else {
        const std::string csv = csvPath_.empty() ? "the capture's .csv" : csvPath_;
        const std::string text = station::stopQuestion(pending, urls, csv, running_.timeout);
        const int answer = askWith(handle(), widen(text), L"&Wait", L"&Leave them");
        // The capture may have ended while the question was open.
        if (answer == IDCANCEL || phase_ != Phase::Running)
            return phase_ != Phase::Running;
        if (answer == IDYES) {
            run_->stop();
        } else {
            run_->stopNow();
            note("the frames waiting are left in " + csv);
        }
    }
    phase_ = Phase::Stopping;
    enableFields();
    return true;
}

void StationForm::StopButtonClick() {
    if (phase_ == Phase::Stopping) {
        // A second stop ends the wait at once.
        run_->stopNow();
        return;
    }
    askToStop();
}

bool StationForm::FormCloseQuery() {
    closeRuleEditor(true, false);
    if (phase_ == Phase::Idle) {
        return true;
    }
    if (phase_ == Phase::Stopping) {
        run_->stopNow();
        closing_ = true;
        return false;
    }
    if (!askToStop())
        return false;
    closing_ = true;
    return phase_ == Phase::Idle;
}

void StationForm::FormEndSession() {
    // No question at log-off: what waits stays in the .csv, the files are closed whole.
    if (run_)
        run_->stopNow();
    leftSender_.reset();
    run_.reset();
    save();
}

void StationForm::closeNow() {
    save();
    leftSender_.reset();
    KillTimer(handle(), kTimer1);
    ShowWindow(handle(), SW_HIDE);
    closed_ = true;
    if (quitOnClose_)
        PostQuitMessage(0);
}

void StationForm::FramesTableClick() {
    const int row = selectedRow(FramesTable);
    if (row < 0 || !table_ || csvPath_.empty()) {
        shownDetails_.reset();
        SetWindowTextW(DetailsMemo, L"");
        return;
    }
    shownDetails_ = static_cast<std::size_t>(row);
    const std::string details = table_->details(*shownDetails_, station::stationOf(running_));
    SetWindowTextW(DetailsMemo, widen(withCrLf(details)).c_str());
}

void StationForm::FramesTableSelectAll() {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED;
    item.state = LVIS_SELECTED;
    SendMessageW(FramesTable, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>(&item));
}

void StationForm::FramesTableCopy() {
    if (!table_)
        return;
    std::string text;
    for (int row = selectedRow(FramesTable); row >= 0;
         row = static_cast<int>(SendMessageW(FramesTable, LVM_GETNEXTITEM, static_cast<WPARAM>(row),
                                             MAKELPARAM(LVNI_SELECTED, 0)))) {
        for (std::size_t c = 0; c < table_->columns(); ++c)
            text += (c == 0 ? "" : "\t") + table_->cell(static_cast<std::size_t>(row), c);
        text += "\r\n";
    }
    if (text.empty())
        return;
    const std::wstring wide = widen(text);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    if (!memory)
        return;
    std::wmemcpy(static_cast<wchar_t*>(GlobalLock(memory)), wide.c_str(), wide.size() + 1);
    GlobalUnlock(memory);
    if (!OpenClipboard(handle())) {
        GlobalFree(memory);
        return;
    }
    EmptyClipboard();
    // The clipboard owns the memory once it has taken it.
    if (!SetClipboardData(CF_UNICODETEXT, memory))
        GlobalFree(memory);
    CloseClipboard();
}

void StationForm::takeBatch() {
    if (leftEvents_) {
        // A frame log other than the table's: its notes only.
        const station::StationBatch other = leftEvents_->take();
        for (const std::string& text : other.notes)
            note(text);
    }
    if (!events_ || !table_)
        return;
    const station::StationBatch batch = events_->take();
    for (const std::string& text : batch.notes)
        note(text);
    if (batch.sets.empty() && batch.frames.empty() && batch.marks.empty())
        return;
    const std::size_t before = table_->size();
    // The newest row stays in sight unless the user has scrolled away from it.
    const auto top = SendMessageW(FramesTable, LVM_GETTOPINDEX, 0, 0);
    const auto page = SendMessageW(FramesTable, LVM_GETCOUNTPERPAGE, 0, 0);
    const bool following = static_cast<std::size_t>(top + page) >= before;
    table_->apply(batch);
    const std::size_t rows = table_->size();
    if (rows != before) {
        SendMessageW(FramesTable, LVM_SETITEMCOUNT, rows, LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
        if (following)
            SendMessageW(FramesTable, LVM_ENSUREVISIBLE, rows - 1, FALSE);
    }
    if (!batch.marks.empty()) {
        // Only the rows in sight ask for their cells again.
        InvalidateRect(FramesTable, nullptr, FALSE);
        if (shownDetails_ &&
            std::any_of(batch.marks.begin(), batch.marks.end(), [&](const auto& mark) {
                return mark.row == static_cast<std::int64_t>(*shownDetails_);
            }))
            FramesTableClick();
    }
    if (rows != before && rowsShown)
        rowsShown(rows);
}

std::string StationForm::statusText() const {
    std::string text;
    if (run_) {
        const std::vector<std::string> urls = station::serverUrls(running_);
        std::vector<station::ServerCounts> servers;
        if (run_->started())
            servers = run_->session().serverCounts();
        text =
            station::countersText(run_->session().captureCounts(), servers, urls, running_.dryRun);
        if (phase_ == Phase::Stopping && run_->started())
            text = station::waitingText(run_->session().pending(), urls) + "  |  " + text;
    }
    if (leftSender_ && !leftSender_->ended())
        text = station::leftProgressText(leftSender_->progress()) +
               (text.empty() ? "" : "  |  " + text);
    return text;
}

void StationForm::Timer1Timer() {
    // An error box shown from here runs a message loop of its own, which ticks too.
    if (ticking_)
        return;
    ticking_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{ticking_};

    takeBatch();
    if (run_ && phase_ != Phase::Idle) {
        // The files recorded to now: after a split, the latest set.
        if (page_ && !pagePrepared_ && run_->started()) {
            page_->prepared(run_->session());
            pagePrepared_ = true;
        }
        if (run_->started() && run_->session().csvPath() != csvPath_) {
            csvPath_ = run_->session().csvPath();
            setText(handle(), station::stationCaption(csvPath_));
        }
        setText(LinkLabel, station::linkText(run_->session().link()));
        if (run_->ended())
            runEnded();
    }
    if (leftSender_) {
        const station::LeftSender::Progress p = leftSender_->progress();
        SendMessageW(SendLeftProgress, PBM_SETRANGE32, 0,
                     static_cast<LPARAM>(std::max<std::int64_t>(p.total, 1)));
        SendMessageW(SendLeftProgress, PBM_SETPOS, static_cast<WPARAM>(p.done), 0);
        if (leftSender_->ended() && !leftReported_)
            leftEnded();
    }
    setText(StatusLine, statusText());
    flushNotes();
}

void StationForm::runEnded() {
    takeBatch();
    if (!station::serverUrls(running_).empty()) {
        table_->forwardingEnded();
        InvalidateRect(FramesTable, nullptr, FALSE);
        if (shownDetails_)
            FramesTableClick();
    }
    phase_ = Phase::Idle;
    if (page_)
        page_->stop();
    const std::string failure = run_->failure();
    setText(handle(), station::stationCaption(""));
    setText(LinkLabel, station::linkText(run_->session().link()));
    enableFields();
    check();
    if (!failure.empty()) {
        note(failure);
        if (!closing_) {
            setText(StatusLine, statusText());
            flushNotes();
            ShowException(failure);
        }
    } else if (!csvPath_.empty()) {
        note("the capture has ended; its files are whole: " + csvPath_);
    }
    if (closing_)
        closeNow();
}

// ---------------------------------------------------------------------------------------------
// Sending what is left

void StationForm::SendLeftButtonClick() {
    if (leftSender_ && !leftSender_->ended()) {
        leftSender_->stop();
        return;
    }
    LeftOffer offer;
    offer.currentCsv = csvPath_;
    for (const std::string& url : station::serverUrls(running_)) {
        offer.servers.push_back(submit::urlForMessages(url));
        offer.refusedCount.push_back(0);
    }
    if (table_ && !csvPath_.empty()) {
        for (std::size_t s = 0; s < offer.servers.size(); ++s)
            offer.refusedCount[s] = table_->refusedAt(s).size();
    } else {
        offer.servers.clear();
        offer.refusedCount.clear();
    }
    const std::optional<LeftChoice> choice = chooseLeft(handle(), offer);
    if (!choice)
        return;
    // One of this capture's sets of files: its rows are the table's.
    const std::vector<std::string> noSets;
    const std::vector<std::string>& sets = table_ ? table_->sets() : noSets;
    const auto found = std::find(sets.begin(), sets.end(), choice->csvPath);
    const bool current = found != sets.end();
    const auto set = static_cast<std::uint32_t>(found - sets.begin());
    StationSettings settings = running_;
    std::vector<bool> refusedToo;
    if (current) {
        refusedToo = choice->sendRefused;
        refusedToo.resize(offer.servers.size(), false);
    } else {
        // Another frame log goes to the servers and station the fields give now.
        check();
        settings = fieldSettings();
        for (HWND field : {ServersProblem, CallsignProblem, LatitudeProblem, LongitudeProblem,
                           LocatorProblem, NoradProblem, NoradRulesProblem}) {
            if (problemsShown_.count(field))
                throw std::runtime_error("Send what is left: " + problemsShown_.at(field));
        }
        if (station::serverUrls(settings).empty())
            throw std::runtime_error("Send what is left: no server is checked");
    }
    leftSender_.reset();
    station::StationView* view = events_.get();
    if (!current || !events_) {
        leftEvents_ = std::make_unique<station::StationEvents>();
        view = leftEvents_.get();
    }
    leftCsv_ = choice->csvPath;
    leftReported_ = false;
    note("sending what is left of " + leftCsv_);
    leftSender_ = std::make_unique<station::LeftSender>(
        settings, leftCsv_, std::move(refusedToo), *view,
        current ? static_cast<std::int64_t>(table_->firstRowOf(set)) : 0);
    leftUrls_ = station::serverUrls(settings);
    leftDryRun_ = settings.dryRun;
    SendMessageW(SendLeftProgress, PBM_SETPOS, 0, 0);
    ShowWindow(SendLeftProgress, SW_SHOW);
    enableFields();
}

void StationForm::leftEnded() {
    leftReported_ = true;
    takeBatch();
    for (const std::string& line :
         station::leftSummary(leftUrls_, leftSender_->counts(), leftDryRun_))
        note(line);
    ShowWindow(SendLeftProgress, SW_HIDE);
    enableFields();
    const std::string failure = leftSender_->failure();
    if (!failure.empty()) {
        note("Send what is left: " + failure);
        flushNotes();
        ShowException("Send what is left: " + failure);
    }
}

} // namespace kisshex::win32
