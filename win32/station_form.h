// The station window of Windows' own controls (kisshex.exe --station): the settings of a live
// capture beside the problems the core finds in them, Start and Stop, the frames as they arrive
// in a virtual ListView over the core's FrameTable, the chosen frame's details, the notes and
// the counters, and "Send what is left". The session runs on threads of the core's own; a timer
// takes what they told in one batch a few times a second, and only this window's thread touches
// a control.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controls.h"
#include "frame_table.h"
#include "left_sender.h"
#include "settings_file.h"
#include "station_dialogs.h"
#include "station_session.h"
#include "station_settings.h"

namespace kisshex::station {
class ViewTee;
}
namespace kisshex::web {
class StatusPage;
}

namespace kisshex::win32 {

class StationForm : public Form {
public:
    /// The window, hidden, its fields filled from `settings`; `settingsPath` is where they are
    /// written when the user changes them or starts a capture, in place of the file `seen` (as
    /// it is now when not given); `notes` go to the log first.
    StationForm(std::string settingsPath, const station::StationSettings& settings,
                const std::vector<std::string>& notes = {},
                std::optional<station::SettingsSeen> seen = std::nullopt);
    ~StationForm() override;

    void Show(int showCommand);
    /// Closing the window ends the message loop; tests that close it keep theirs.
    void setQuitOnClose(bool quit) { quitOnClose_ = quit; }
    /// The window has closed (its capture ended).
    bool closed() const { return closed_; }

    /// Fills the fields; nothing is written.
    void setSettings(const station::StationSettings& settings);
    /// The settings the fields give now (for what no field shows, those given last).
    station::StationSettings fieldSettings() const;

    // What tests and the benchmark read.
    const station::FrameTable* table() const { return table_.get(); }
    station::StationRun* run() const { return run_.get(); }
    station::LeftSender* leftSender() const { return leftSender_.get(); }
    /// Called each time new rows have been given to the table's view (the benchmark's probe).
    std::function<void(std::size_t rows)> rowsShown;

    // The questions the window asks, as seams: the system's dialogs unless a test sets them.
    std::function<std::optional<std::string>(HWND owner, const std::string& start)> chooseFolder;
    std::function<std::optional<std::string>(HWND owner)> chooseCsv;
    std::function<std::optional<LeftChoice>(HWND owner, const LeftOffer& offer)> chooseLeft;

    // Controls, named as the Qt window names them.
    HWND SourceKindBox, AddressEdit, DeviceEdit, BaudBox, RtsCtsCheck, TncInitEdit, LinkLabel;
    HWND FolderEdit, FolderButton, NameEdit, SplitAfterEdit;
    HWND CallsignEdit, LatitudeEdit, LongitudeEdit, LocatorEdit, GridCheck, NoradEdit;
    HWND NoradRulesGrid;
    HWND ServerList, ServerEdit, AddServerButton, RemoveServerButton, DryRunCheck;
    HWND HttpEdit;
    HWND StartButton, StopButton, SendLeftButton, SendLeftProgress;
    HWND FramesTable, DetailsMemo, LogMemo, StatusLine;
    // Each field's problem, beside it.
    HWND AddressProblem, DeviceProblem, BaudProblem, TncInitProblem, FolderProblem, NameProblem,
        SplitAfterProblem;
    HWND CallsignProblem, LatitudeProblem, LongitudeProblem, LocatorProblem, NoradProblem;
    HWND NoradRulesProblem, ServersProblem, HttpProblem;
    /// The editor of a NORAD rule's cell while one is edited, or nothing.
    HWND ruleEditor() const { return ruleEditor_; }

    // Handlers.
    void FormShow();
    /// The close button, Alt+F4: whether the window may go now (it goes later, once the
    /// capture has ended, when that takes a while).
    bool FormCloseQuery();
    /// The user's session ends: the capture stops at once, its files whole.
    void FormEndSession();
    void SourceKindBoxChange();
    /// A field's text or state changed.
    void FieldChange();
    /// The keyboard left a field: what was changed in it is kept.
    void FieldExit();
    void FolderButtonClick();
    void AddServerButtonClick();
    void RemoveServerButtonClick();
    /// A server's check box was switched.
    void ServerListCheck();
    /// Opens the editor over a cell of the NORAD rules (the last row adds a rule).
    void NoradRulesGridDblClick(int row, int column);
    /// A cell of the NORAD rules edited: an empty rule goes.
    void NoradRulesGridEdit(int row, int column, const std::string& text);
    void StartButtonClick();
    void StopButtonClick();
    void SendLeftButtonClick();
    void FramesTableClick();
    /// Ctrl+A in the frames.
    void FramesTableSelectAll();
    /// Ctrl+C in the frames: the selected rows, a tab between cells, as the table shows them.
    void FramesTableCopy();
    /// What the session's threads told since the last tick.
    void Timer1Timer();

protected:
    LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    enum ControlId : int {
        idSourceKindBox = 301,
        idAddressEdit,
        idDeviceEdit,
        idBaudBox,
        idRtsCtsCheck,
        idTncInitEdit,
        idFolderEdit,
        idFolderButton,
        idNameEdit,
        idSplitAfterEdit,
        idHttpEdit,
        idCallsignEdit,
        idLatitudeEdit,
        idLongitudeEdit,
        idLocatorEdit,
        idGridCheck,
        idNoradEdit,
        idNoradRulesGrid,
        idServerList,
        idServerEdit,
        idAddServerButton,
        idRemoveServerButton,
        idDryRunCheck,
        idStartButton,
        idStopButton,
        idSendLeftButton,
        idFramesTable,
        idDetailsMemo,
        idLogMemo,
        idStatusLine,
    };
    // What the window is doing with its capture.
    enum class Phase { Idle, Running, Stopping };
    static constexpr UINT_PTR kTimer1 = 1;

    void createControls();
    void layout(int width, int height);
    void placeOnScreen();
    LRESULT notify(const NMHDR& header, LPARAM lParam);
    void command(int id, int code);
    std::optional<LRESULT> colourOf(HDC dc, HWND control);

    void showColumns(const station::FrameTable& table);
    void followServers();
    void fillServers(const std::vector<station::ServerEntry>& servers);
    void fillRules();
    void closeRuleEditor(bool keep, bool refocus);
    static LRESULT CALLBACK ruleEditorProc(HWND editor, UINT message, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR, DWORD_PTR data);
    /// Shows each field's problems; Start goes only where there are none.
    void check();
    /// Writes the settings file when the fields give other settings than those written last.
    void save();
    void enableFields();
    /// Adds a line to the notes, shown at the next tick.
    void note(const std::string& text);
    void flushNotes();
    void takeBatch();
    std::string statusText() const;
    void runEnded();
    void leftEnded();
    void closeNow();
    /// Whether the capture may stop now: asks when frames wait for a server.
    bool askToStop();

    std::string settingsPath_;
    station::SettingsSeen seen_;         // the settings file as this window last read or wrote it
    station::StationSettings given_;     // what no field shows comes from here
    station::StationSettings lastSaved_; // what the file holds, as far as this window knows
    bool filling_ = false, dirty_ = false, shown_ = false, quitOnClose_ = true;
    bool closing_ = false, closed_ = false, ticking_ = false;
    std::vector<std::pair<std::string, std::string>> rules_; // the grid's cells as typed
    HWND ruleEditor_ = nullptr;
    int ruleRow_ = 0, ruleColumn_ = 0;
    std::map<HWND, std::string> problemsShown_;
    std::vector<HWND> problemStatics_;
    // Each problem's place in the design; a longer problem takes more lines, pushing those
    // below it in its column down, so that every problem is shown whole.
    struct ProblemPlace {
        HWND problem;
        int left, top, width, lines;
    };
    std::vector<ProblemPlace> problemPlaces_;
    void fitProblems();
    HWND detailsCaption_ = nullptr, logCaption_ = nullptr;

    FontHandle courier_;
    // The session's view outlives the run and the sender, which tell it.
    std::unique_ptr<station::StationEvents> events_, leftEvents_;
    std::unique_ptr<station::FrameTable> table_;
    station::StationSettings running_; // the settings of the capture in the table
    std::string csvPath_;              // its frame log, once it has one
    // With the Status page field: the page of the capture in the table, served while it runs.
    std::unique_ptr<web::StatusPage> page_;
    bool pagePrepared_ = false;
    std::unique_ptr<station::ViewTee> views_;
    std::unique_ptr<station::StationRun> run_;
    Phase phase_ = Phase::Idle;
    std::unique_ptr<station::LeftSender> leftSender_;
    std::string leftCsv_;
    std::vector<std::string> leftUrls_;
    bool leftDryRun_ = false, leftReported_ = false;
    std::optional<std::size_t> shownDetails_; // the row whose details DetailsMemo shows
    std::string pendingNotes_;
    std::size_t logLines_ = 0;
    std::wstring cellText_;
    std::optional<std::vector<std::string>> columnsFor_; // the servers the columns were made for
};

} // namespace kisshex::win32
