// The station window's fields: the settings they show and give, their problems beside them,
// the settings file, the servers' list and the NORAD rules' cells.
#include "station_form.h"

#include <algorithm>
#include <set>
#include <variant>

#include "error_box.h"
#include "io_error.h"
#include "norad_rules.h"
#include "server_url.h"
#include "settings_file.h"
#include "station_dialogs.h"
#include "window_fields.h"
#include "window_words.h"

namespace kisshex::win32 {

using station::SettingProblem;
using station::SourceKind;
using station::StationSettings;

namespace {

// Takes spaces and tabs off both ends. For " 10m\t" the first other character is at 1 and the last
// at 3, so three characters from 1 are kept: "10m".
std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    // A text of nothing but blanks has no first character to start from, and comes back empty.
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The fields

void StationForm::setSettings(const StationSettings& settings) {
    // From here on only what the fields can show is used. It is also kept in given_, the base that
    // fieldSettings() later lays the fields over, so a setting without a field of its own is
    // carried through.
    const StationSettings s = station::fieldsShown(settings);
    // Setting a field's text sends the same notification as typing in it. While filling_ is set
    // FieldChange() returns at once, so a half-filled form is neither checked nor marked as
    // changed.
    filling_ = true;
    given_ = s;
    // The source's value serves as the row in the box, so kKinds has to list the kinds in the
    // order of SourceKind.
    SendMessageW(SourceKindBox, CB_SETCURSEL, static_cast<WPARAM>(s.source), 0);
    setText(AddressEdit, s.address);
    setText(DeviceEdit, s.serial.device);
    setText(BaudBox, std::to_string(s.serial.baud));
    setChecked(RtsCtsCheck, s.serial.rtscts);
    setText(TncInitEdit, s.tncInit);
    setText(FolderEdit, s.folder);
    setText(NameEdit, s.name);
    setText(SplitAfterEdit, station::durationText(s.splitAfter));
    setText(CallsignEdit, s.callsign);
    setText(LatitudeEdit, s.latitude);
    setText(LongitudeEdit, s.longitude);
    setText(LocatorEdit, s.locator);
    setChecked(GridCheck, s.grid);
    setText(NoradEdit, s.noradId);
    // rules_ holds the cells as text, not as rules, so that a cell which makes no valid rule can
    // stay in the grid while its problem is shown.
    rules_.clear();
    for (const submit::NoradRule& rule : s.noradRules) {
        station::RuleCells cells = station::cellsOf(rule);
        rules_.emplace_back(std::move(cells.who), std::move(cells.noradId));
    }
    fillRules();
    fillServers(s.servers);
    setChecked(DryRunCheck, s.dryRun);
    setText(HttpEdit, s.http);
    filling_ = false;
    // The fields' own change messages were ignored above, so what follows from them is done once
    // here: which fields are open, which problems stand, and which columns the table has.
    enableFields();
    check();
    followServers();
}

// Rebuilds the whole list from the entries. The flag's earlier value is put back at the end rather
// than false, because setSettings() calls this in the middle of its own filling and must stay in
// that state.
void StationForm::fillServers(const std::vector<station::ServerEntry>& servers) {
    const bool wasFilling = std::exchange(filling_, true);
    SendMessageW(ServerList, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const std::wstring url = widen(servers[i].url);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        // The list view copies the text while it inserts the row, so the wide string need only
        // live for this turn of the loop.
        item.pszText = const_cast<wchar_t*>(url.c_str());
        SendMessageW(ServerList, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        // Set only after the row exists. The notification this causes is passed over by notify()
        // while filling_ is set; otherwise ServerListCheck() would save a list that is still being
        // built.
        setRowChecked(ServerList, static_cast<int>(i), servers[i].enabled);
    }
    filling_ = wasFilling;
}

// The rules as typed, and an empty row at the end for the next.
void StationForm::fillRules() {
    // No filling_ is needed around this: notify() acts on this grid's double clicks and keys, not
    // on changes to its rows.
    SendMessageW(NoradRulesGrid, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t i = 0; i <= rules_.size(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<wchar_t*>(L"");
        SendMessageW(NoradRulesGrid, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        if (i < rules_.size()) {
            setCell(NoradRulesGrid, static_cast<int>(i), 0, rules_[i].first);
            setCell(NoradRulesGrid, static_cast<int>(i), 1, rules_[i].second);
        }
    }
}

// Reads the settings back from the window, starting from given_. Texts that cannot be taken do not
// stop it: a speed keeps its earlier value, a duration becomes zero and a rule is left out.
// check() therefore looks at those texts itself.
StationSettings StationForm::fieldSettings() const {
    StationSettings s = given_;
    const auto kind = SendMessageW(SourceKindBox, CB_GETCURSEL, 0, 0);
    // With nothing chosen the box answers CB_ERR, which is negative and would be no valid kind;
    // KISS TCP stands in for it.
    s.source = kind < 0 ? SourceKind::KissTcp : static_cast<SourceKind>(kind);
    s.address = textOf(AddressEdit);
    s.serial.device = textOf(DeviceEdit);
    // A speed the core does not take stays out of the settings; its problem is shown.
    const std::string baud = textOf(BaudBox);
    // The conversion runs only on a text that baudProblem() has passed, as std::stoul throws on a
    // text without digits. Otherwise the speed from given_ stays.
    if (!station::baudProblem(baud))
        s.serial.baud = static_cast<unsigned>(std::stoul(baud));
    s.serial.rtscts = checked(RtsCtsCheck);
    s.tncInit = textOf(TncInitEdit);
    s.folder = textOf(FolderEdit);
    s.name = textOf(NameEdit);
    // A duration that is none is shown as a problem, not taken for no split.
    const std::string split = trimmed(textOf(SplitAfterEdit));
    s.splitAfter =
        station::splitAfterProblem(split) ? std::chrono::seconds(0) : station::durationOf(split);
    s.callsign = textOf(CallsignEdit);
    s.latitude = textOf(LatitudeEdit);
    s.longitude = textOf(LongitudeEdit);
    s.locator = textOf(LocatorEdit);
    s.grid = checked(GridCheck);
    s.noradId = textOf(NoradEdit);
    s.noradRules.clear();
    // A row that makes no rule is skipped, so a rule's place in the settings can differ from its
    // row in the grid. With three rows of which the second is bad, the third row becomes the
    // second rule.
    for (const auto& [who, id] : rules_) {
        auto rule = station::ruleOfCells(who, id);
        if (auto* taken = std::get_if<submit::NoradRule>(&rule))
            s.noradRules.push_back(*taken);
    }
    s.servers.clear();
    // One entry for each row, in the rows' order. RemoveServerButtonClick() relies on this when it
    // uses a row's number as an index into the servers.
    for (int i = 0; i < rowCount(ServerList); ++i)
        s.servers.push_back({cellOf(ServerList, i, 0), rowChecked(ServerList, i)});
    s.dryRun = checked(DryRunCheck);
    s.http = trimmed(textOf(HttpEdit));
    return s;
}

// Gathers the problems by the static they are shown in, writes them there and opens Start only if
// there are none. The texts that fieldSettings() replaces or drops are judged first, from the
// fields themselves; the rest comes from settingsProblems().
void StationForm::check() {
    const StationSettings s = fieldSettings();
    std::map<HWND, std::string> problems;
    // Several problems may share one static and are joined with "; ". A message already contained
    // in the text is not added again, since the same fault can be found both here and by
    // settingsProblems().
    auto add = [&](HWND where, const std::string& message) {
        std::string& text = problems[where];
        if (text.find(message) == std::string::npos)
            text += (text.empty() ? "" : "; ") + message;
    };
    // The speed's text matters only for a serial source; for the others its field is disabled and
    // could not be corrected.
    if (s.source == SourceKind::Serial) {
        if (auto problem = station::baudProblem(textOf(BaudBox)))
            add(BaudProblem, *problem);
    }
    if (const std::string split = trimmed(textOf(SplitAfterEdit)); !split.empty()) {
        if (auto problem = station::splitAfterProblem(split))
            add(SplitAfterProblem, *problem);
    }
    // Numbered from the typed rows, counting from one, so that the number matches the row the user
    // sees even when an earlier row makes no rule.
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        auto rule = station::ruleOfCells(rules_[i].first, rules_[i].second);
        if (auto* error = std::get_if<std::string>(&rule))
            add(NoradRulesProblem, "rule " + std::to_string(i + 1) + " " + *error);
    }
    const std::map<SettingProblem::Field, HWND> beside = {
        {SettingProblem::Field::Address, AddressProblem},
        {SettingProblem::Field::Device, DeviceProblem},
        {SettingProblem::Field::Baud, BaudProblem},
        {SettingProblem::Field::TncInit, TncInitProblem},
        {SettingProblem::Field::Folder, FolderProblem},
        {SettingProblem::Field::Name, NameProblem},
        {SettingProblem::Field::SplitAfter, SplitAfterProblem},
        {SettingProblem::Field::Http, HttpProblem},
        {SettingProblem::Field::Servers, ServersProblem},
        {SettingProblem::Field::Callsign, CallsignProblem},
        {SettingProblem::Field::Latitude, LatitudeProblem},
        {SettingProblem::Field::Longitude, LongitudeProblem},
        {SettingProblem::Field::Locator, LocatorProblem},
        {SettingProblem::Field::Norad, NoradProblem},
        // The timeout has no field here; it goes with forwarding.
        {SettingProblem::Field::Timeout, ServersProblem},
    };
    // at() throws for a field that is not in the table above, so a new SettingProblem::Field needs
    // its entry there.
    for (const SettingProblem& p : station::settingsProblems(s))
        add(beside.at(p.field), p.message);
    // Every problem static is written, not just those with a problem, so that a message goes away
    // once its field is put right.
    for (HWND problem : problemStatics_) {
        const auto found = problems.find(problem);
        setText(problem, found == problems.end() ? "" : found->second);
    }
    // Kept for enableFields(), which also decides on Start. fitProblems() must come after the
    // texts are set, because it measures what the statics now hold.
    problemsShown_ = std::move(problems);
    fitProblems();
    EnableWindow(StartButton, phase_ == Phase::Idle && problemsShown_.empty());
}

// Gives each problem the height its wrapped text needs and pushes those below it in the same
// column down. At scale 1 the address's problem starts at 37; if it needs 39 pixels it ends at 76,
// and a device problem moves from 65 to 76. A static without text goes back to its own place and
// pushes nothing.
void StationForm::fitProblems() {
    std::map<int, int> columnBottom; // by a column's left: the bottom of its last problem shown
    std::vector<ProblemPlace> byTop = problemPlaces_;
    // From top to bottom, since each place depends on where the one above it ended.
    std::stable_sort(byTop.begin(), byTop.end(),
                     [](const ProblemPlace& a, const ProblemPlace& b) { return a.top < b.top; });
    for (const ProblemPlace& p : byTop) {
        const std::wstring text = windowText(p.problem);
        int top = scaled(p.top);
        int height = scaled(13 * p.lines);
        if (!text.empty()) {
            top = std::max(top, columnBottom[p.left]);
            height = std::max(height, wrappedHeight(handle(), font_.font, text, scaled(p.width)));
            columnBottom[p.left] = top + height;
        }
        // The place is compared in the form's client coordinates, and the static is moved only if
        // it differs. This runs at each change of a field, so needless moves would mean needless
        // repainting.
        RECT now;
        GetWindowRect(p.problem, &now);
        MapWindowPoints(HWND_DESKTOP, handle(), reinterpret_cast<POINT*>(&now), 2);
        if (now.top != top || now.bottom - now.top != height)
            SetWindowPos(p.problem, nullptr, scaled(p.left), top, scaled(p.width), height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Opens and closes the controls by phase and source. The settings can be changed only while idle;
// the address belongs to the network sources, and the device, speed, RTS/CTS and TNC init to the
// serial one.
void StationForm::enableFields() {
    const bool idle = phase_ == Phase::Idle;
    const auto kind = SendMessageW(SourceKindBox, CB_GETCURSEL, 0, 0);
    const bool serial = kind == static_cast<LRESULT>(SourceKind::Serial);
    for (HWND field :
         {SourceKindBox, FolderEdit, FolderButton, NameEdit, SplitAfterEdit, CallsignEdit,
          LatitudeEdit, LongitudeEdit, LocatorEdit, GridCheck, NoradEdit, NoradRulesGrid,
          ServerList, ServerEdit, AddServerButton, RemoveServerButton, DryRunCheck, HttpEdit})
        EnableWindow(field, idle);
    EnableWindow(AddressEdit, idle && !serial);
    for (HWND field : {DeviceEdit, BaudBox, RtsCtsCheck, TncInitEdit})
        EnableWindow(field, idle && serial);
    // The port a source takes when none is given.
    const std::wstring cue =
        L"host:port (" +
        widen(std::string(station::defaultPort(kind == static_cast<LRESULT>(SourceKind::Agw)
                                                   ? SourceKind::Agw
                                                   : SourceKind::KissTcp))) +
        L" when left out)";
    SendMessageW(AddressEdit, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(cue.c_str()));
    EnableWindow(StartButton, idle && problemsShown_.empty());
    EnableWindow(StopButton, !idle);
    SetWindowTextW(StopButton, phase_ == Phase::Stopping ? L"Stop &now" : L"S&top");
    const bool sending = leftSender_ && !leftSender_->ended();
    SetWindowTextW(SendLeftButton, sending ? L"Stop &sending" : L"Send what is &left");
}

// Writes the file only if something changed since the last time, so callers may call it freely. A
// false answer from writeSettingsFile() becomes a note, as does a failure.
void StationForm::save() {
    if (!dirty_)
        return;
    // Cleared before the attempt: a write that fails is noted once, and is tried again only after
    // the next change, not each time a field is left.
    dirty_ = false;
    try {
        if (!station::writeSettingsFile(settingsPath_, fieldSettings(), seen_))
            note(station::settingsChangedText(settingsPath_));
    } catch (const std::exception& e) {
        note(settingsPath_ + ": the settings cannot be kept: " + errorBoxText(e.what()));
    }
}

// What every change of a field leads to. It does not write the file: typed fields are saved when
// they are left, and clicks and choices save right after calling this.
void StationForm::FieldChange() {
    if (filling_)
        return;
    dirty_ = true;
    check();
    followServers();
}

// Until a capture fills the table, its columns are those the checked servers would give it.
void StationForm::followServers() {
    if (table_)
        return;
    const std::vector<std::string> urls = station::serverUrls(fieldSettings());
    // Changes to other fields come through here too, so the columns are rebuilt only when the list
    // of URLs differs from the one they were made for.
    if (urls != columnsFor_) {
        columnsFor_ = urls;
        showColumns(station::FrameTable(urls));
    }
}

void StationForm::FieldExit() {
    save();
}

void StationForm::SourceKindBoxChange() {
    const auto kind = SendMessageW(SourceKindBox, CB_GETCURSEL, 0, 0);
    // The address is adapted to the new kind before the settings are read. FieldChange() is still
    // called below, because the address may stay as it was and then sends no change of its own.
    if (kind >= 0)
        setText(AddressEdit,
                station::addressForKind(textOf(AddressEdit), static_cast<SourceKind>(kind)));
    enableFields();
    FieldChange();
    save();
}

void StationForm::FolderButtonClick() {
    const auto folder = chooseFolder(handle(), textOf(FolderEdit));
    if (!folder)
        return;
    setText(FolderEdit, *folder);
    FieldChange();
    save();
}

void StationForm::AddServerButtonClick() {
    const std::string url = trimmed(textOf(ServerEdit));
    if (url.empty())
        return;
    // Read back from the window, so that boxes checked or cleared since the last filling are kept
    // when the list is rebuilt.
    std::vector<station::ServerEntry> servers = fieldSettings().servers;
    servers.push_back({url, true});
    fillServers(servers);
    SetWindowTextW(ServerEdit, L"");
    // Called by hand, as the rebuilding above was done under filling_ and reported nothing.
    FieldChange();
    save();
}

void StationForm::RemoveServerButtonClick() {
    const int row = selectedRow(ServerList);
    if (row < 0)
        return;
    std::vector<station::ServerEntry> servers = fieldSettings().servers;
    servers.erase(servers.begin() + row);
    fillServers(servers);
    FieldChange();
    save();
}

void StationForm::ServerListCheck() {
    FieldChange();
    save();
}

// ---------------------------------------------------------------------------------------------
// The NORAD rules' cells, edited in place

LRESULT CALLBACK StationForm::ruleEditorProc(HWND editor, UINT message, WPARAM wParam,
                                             LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    auto* form = reinterpret_cast<StationForm*>(data);
    switch (message) {
    case WM_GETDLGCODE:
        // Enter, Escape and Tab end the edit rather than going to the window.
        return DLGC_WANTALLKEYS | DefSubclassProc(editor, message, wParam, lParam);
    case WM_KEYDOWN:
        if (wParam == VK_RETURN || wParam == VK_TAB || wParam == VK_ESCAPE) {
            form->closeRuleEditor(wParam != VK_ESCAPE, true);
            return 0;
        }
        break;
    case WM_CHAR:
        // The same keys can arrive as characters too; a single-line edit would answer them with a
        // beep.
        if (wParam == L'\r' || wParam == L'\t' || wParam == 0x1B)
            return 0;
        break;
    case WM_KILLFOCUS:
        form->closeRuleEditor(true, false);
        break;
    // A subclass has to be taken off before its window is gone, and this is the last message the
    // window gets.
    case WM_NCDESTROY:
        RemoveWindowSubclass(editor, ruleEditorProc, 0);
        break;
    }
    return DefSubclassProc(editor, message, wParam, lParam);
}

// Puts an edit control over one cell. A row past the last rule means the empty row, from which a
// new rule is made.
void StationForm::NoradRulesGridDblClick(int row, int column) {
    if (phase_ != Phase::Idle)
        return;
    // An edit still open is kept first. That can add or remove a rule, so the row is brought into
    // range only afterwards.
    closeRuleEditor(true, false);
    row = std::clamp(row, 0, static_cast<int>(rules_.size()));
    column = std::clamp(column, 0, 1);
    RECT cell{};
    // The message takes its input in the rectangle itself: the column in top and the wanted part
    // in left. Both are overwritten by the answer.
    cell.top = column;
    cell.left = LVIR_LABEL;
    SendMessageW(NoradRulesGrid, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&cell));
    if (column == 0) {
        // The first column's rectangle is the whole row's.
        cell.right =
            cell.left + static_cast<int>(SendMessageW(NoradRulesGrid, LVM_GETCOLUMNWIDTH, 0, 0));
    }
    const std::size_t at = static_cast<std::size_t>(row);
    const std::string text =
        at < rules_.size() ? (column == 0 ? rules_[at].first : rules_[at].second) : "";
    ruleRow_ = row;
    ruleColumn_ = column;
    ruleEditor_ = CreateWindowExW(0, L"EDIT", widen(text).c_str(),
                                  WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, cell.left,
                                  cell.top, cell.right - cell.left, cell.bottom - cell.top + 1,
                                  NoradRulesGrid, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(ruleEditor_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.font), FALSE);
    SetWindowSubclass(ruleEditor_, ruleEditorProc, 0, reinterpret_cast<DWORD_PTR>(this));
    SendMessageW(ruleEditor_, EM_SETSEL, 0, -1);
    SetFocus(ruleEditor_);
}

// Ends the edit, if there is one: keep takes the text over into the rules, refocus gives the
// keyboard back to the grid. Focus lost to another control must not be drawn back, so that caller
// passes false.
void StationForm::closeRuleEditor(bool keep, bool refocus) {
    if (!ruleEditor_)
        return;
    // Taken first: destroying it moves the keyboard, which would close it again.
    HWND editor = std::exchange(ruleEditor_, nullptr);
    // Read while the edit still exists, and handed on only after it is destroyed, since
    // NoradRulesGridEdit() rebuilds the grid beneath it.
    const std::string text = narrow(windowText(editor));
    if (refocus)
        SetFocus(NoradRulesGrid);
    DestroyWindow(editor);
    if (keep)
        guarded([&] { NoradRulesGridEdit(ruleRow_, ruleColumn_, text); });
}

// Puts one cell's text into rules_, then refills the grid, checks and saves. Any row at or past
// the end stands for a new rule: with two rules, row 5 adds a third and the index is held to 2.
void StationForm::NoradRulesGridEdit(int row, int column, const std::string& typed) {
    const std::string text = trimmed(typed);
    const std::size_t at = static_cast<std::size_t>(std::max(row, 0));
    if (at >= rules_.size()) {
        // Leaving the empty row empty adds nothing, and neither redraws nor saves.
        if (text.empty())
            return;
        rules_.emplace_back();
    }
    std::pair<std::string, std::string>& rule = rules_[std::min(at, rules_.size() - 1)];
    (column == 0 ? rule.first : rule.second) = text;
    // A rule whose cells are both empty is dropped, so clearing the last filled cell removes the
    // row and moves those after it up.
    std::erase_if(rules_, [](const auto& r) { return r.first.empty() && r.second.empty(); });
    fillRules();
    FieldChange();
    save();
}

} // namespace kisshex::win32
