#include "frame_table.h"

#include <algorithm>
#include <cstring>

#include "ax25_address.h"
#include "byte_groups.h"
#include "files.h"
#include "frame_sources.h"
#include "server_url.h"

namespace kisshex::station {

namespace {

template <std::size_t N> void copyInto(char (&to)[N], std::string_view text) {
    std::memset(to, 0, N);
    std::memcpy(to, text.data(), std::min(text.size(), N));
}

template <std::size_t N> std::string_view textOf(const char (&from)[N]) {
    return std::string_view(from, strnlen(from, N));
}

} // namespace

std::string csvRowAt(const std::string& path, std::uint64_t offset, std::uint64_t after) {
    FileHandle file = FileHandle::open(path, FileHandle::Kind::Input);
    std::string row;
    char piece[4096];
    for (;;) {
        const std::size_t n = file.readAt(piece, sizeof piece, offset);
        if (n == 0)
            break;
        offset += n;
        std::string_view got(piece, n);
        // The rows before the one asked for are passed over.
        while (after > 0 && !got.empty()) {
            const std::size_t end = got.find('\n');
            if (end == std::string_view::npos) {
                got = {};
                break;
            }
            got.remove_prefix(end + 1);
            --after;
        }
        if (after > 0)
            continue;
        const std::size_t end = got.find('\n');
        row.append(got.substr(0, end));
        if (end != std::string_view::npos)
            break;
    }
    if (!row.empty() && row.back() == '\r')
        row.pop_back();
    return row;
}

std::string timeCell(Millis received) {
    std::string time = formatIsoMillis(received); // 2026-12-16T17:23:01.123Z
    time[10] = ' ';
    time.pop_back();
    return time;
}

std::string firstBytesCell(std::string_view head, std::size_t length) {
    std::string groups;
    appendByteGroups(head, groups);
    if (!groups.empty())
        groups.pop_back();
    if (length > head.size())
        groups += " ...";
    return groups;
}

void StationEvents::sourceReady(const std::string& where, bool again) {
    note((again ? "connected again to " : "connected to ") + where);
}

void StationEvents::sourceUnavailable(const std::string& failure) {
    note("cannot reach the TNC: " + failure + "; trying again every 2 s");
}

void StationEvents::sourceLost(const std::string& where, const std::string& reason) {
    note(where + " lost: " + reason + "; trying again every 2 s");
}

void StationEvents::sourceSilent(const std::string& where) {
    note("the AGW server at " + where +
         " has not answered the version request (R); its frames are recorded when they come");
}

void StationEvents::filesStarted(const FileSet& files, bool split) {
    std::lock_guard lock(mutex_);
    batch_.sets.push_back(files.csv);
    ++sets_;
    if (split)
        batch_.notes.push_back("new files after a time without frames: " + files.kss + ", " +
                               files.hex + ", " + files.csv);
}

void StationEvents::frameRecorded(const RecordedFrame& f) {
    if (f.row < 0)
        return;
    FrameRowEvent row;
    row.row = f.row;
    row.received = f.received;
    row.port = f.frame.type >> 4;
    row.length = static_cast<std::uint32_t>(f.plain.size());
    row.head = std::string(f.plain.substr(0, FrameTable::kHeadBytes));
    if (auto addresses = submit::ax25Addresses(f.plain)) {
        row.source = addresses->source;
        row.destination = addresses->destination;
    }
    row.noradId = f.noradId;
    row.csvOffset = f.csvOffset;
    std::lock_guard lock(mutex_);
    row.set = sets_ > 0 ? sets_ - 1 : 0;
    batch_.frames.push_back(std::move(row));
}

void StationEvents::frameAtServer(const ServerEvent& e) {
    ServerMarkEvent mark;
    mark.row = e.row;
    mark.server = e.server;
    mark.fate = e.fate;
    if (e.result)
        mark.result = *e.result;
    mark.seconds = e.seconds;
    mark.error = std::string(e.error);
    const std::optional<std::string> message = fateMessage(e);
    std::lock_guard lock(mutex_);
    batch_.marks.push_back(std::move(mark));
    if (message)
        batch_.notes.push_back(*message);
}

void StationEvents::note(const std::string& text) {
    std::lock_guard lock(mutex_);
    batch_.notes.push_back(text);
}

StationBatch StationEvents::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(batch_, StationBatch());
}

FrameTable::FrameTable(std::vector<std::string> servers) : servers_(std::move(servers)) {}

void FrameTable::apply(const StationBatch& batch) {
    sets_.insert(sets_.end(), batch.sets.begin(), batch.sets.end());
    for (const FrameRowEvent& f : batch.frames) {
        if (f.row != static_cast<std::int64_t>(rows_.size()))
            continue; // rows come in order, each once
        Row row{};
        row.received = f.received;
        row.csvOffset = f.csvOffset;
        row.set = f.set;
        row.length = f.length;
        row.noradId = f.noradId ? static_cast<std::uint32_t>(std::stoul(*f.noradId)) : 0;
        row.port = static_cast<std::uint8_t>(f.port);
        row.headSize = static_cast<std::uint8_t>(std::min(f.head.size(), kHeadBytes));
        std::memcpy(row.head, f.head.data(), row.headSize);
        copyInto(row.source, f.source);
        copyInto(row.destination, f.destination);
        rows_.push_back(row);
        // Nothing will ever send an empty frame.
        marks_.resize(marks_.size() + servers_.size(),
                      Mark{f.length == 0 ? Fate::Empty : Fate::Waiting});
    }
    // The marks held for rows not told before, then this batch's, in the order they came.
    const auto known = [&](const ServerMarkEvent& m) {
        return static_cast<std::size_t>(m.row) < rows_.size();
    };
    if (!early_.empty()) {
        const auto later = std::stable_partition(early_.begin(), early_.end(), known);
        std::for_each(early_.begin(), later, [&](const ServerMarkEvent& m) { applyMark(m); });
        early_.erase(early_.begin(), later);
    }
    for (const ServerMarkEvent& m : batch.marks) {
        if (m.row < 0 || m.server >= servers_.size())
            continue;
        if (known(m))
            applyMark(m);
        else if (early_.size() < kEarlyKept)
            early_.push_back(m);
    }
}

void FrameTable::applyMark(const ServerMarkEvent& m) {
    Mark& mark = marks_[static_cast<std::size_t>(m.row) * servers_.size() + m.server];
    mark.fate = m.fate;
    mark.seconds = static_cast<std::int16_t>(std::min(m.seconds, 32767));
    if (!m.result)
        return;
    mark.status = static_cast<std::uint16_t>(m.result->status);
    mark.transport = static_cast<std::uint8_t>(m.result->transport);
    const auto key = std::make_pair(m.row, m.server);
    std::string answer = submit::describe(*m.result);
    if (!m.error.empty())
        answer += "; the ledger could not be written: " + m.error;
    if (answers_.insert_or_assign(key, std::move(answer)).second)
        answerOrder_.push_back(key);
    while (answerOrder_.size() > kAnswersKept) {
        answers_.erase(answerOrder_.front());
        answerOrder_.pop_front();
    }
}

void FrameTable::forwardingEnded() {
    for (Mark& mark : marks_) {
        if (mark.fate == Fate::Waiting || mark.fate == Fate::Retrying ||
            mark.fate == Fate::RetryingLater || mark.fate == Fate::SetAside)
            mark.fate = Fate::Left;
    }
}

std::string FrameTable::title(std::size_t column) const {
    static const char* const kTitles[kFixedColumns] = {
        "#", "Time (UTC)", "Port", "Source", "Destination", "NORAD", "Bytes", "First bytes"};
    if (column < kFixedColumns)
        return kTitles[column];
    return column - kFixedColumns < servers_.size()
               ? submit::urlForMessages(servers_[column - kFixedColumns])
               : "";
}

Fate FrameTable::fate(std::size_t row, std::size_t server) const {
    return marks_[row * servers_.size() + server].fate;
}

std::string FrameTable::cell(std::size_t index, std::size_t column) const {
    if (index >= rows_.size())
        return "";
    const Row& row = rows_[index];
    switch (column) {
    case 0:
        return std::to_string(index + 1);
    case 1:
        return timeCell(row.received);
    case 2:
        return std::to_string(row.port);
    case 3:
        return std::string(textOf(row.source));
    case 4:
        return std::string(textOf(row.destination));
    case 5:
        return row.noradId ? std::to_string(row.noradId) : "none";
    case 6:
        return std::to_string(row.length);
    case 7:
        return firstBytesCell(std::string_view(row.head, row.headSize), row.length);
    default:
        break;
    }
    const std::size_t server = column - kFixedColumns;
    if (server >= servers_.size())
        return "";
    const Mark& mark = marks_[index * servers_.size() + server];
    std::optional<submit::PostResult> result;
    if (mark.status != 0 || mark.transport != 0) {
        result.emplace();
        result->transport = static_cast<submit::PostResult::Transport>(mark.transport);
        result->status = mark.status;
    }
    return fateWords(mark.fate, result ? &*result : nullptr, mark.seconds);
}

std::size_t FrameTable::firstRowOf(std::uint32_t set) const {
    // Rows come in the order of their sets.
    const auto it =
        std::partition_point(rows_.begin(), rows_.end(), [&](const Row& r) { return r.set < set; });
    return static_cast<std::size_t>(it - rows_.begin());
}

std::string FrameTable::details(std::size_t index, const submit::Station& station) const {
    if (index >= rows_.size())
        return "";
    const Row& row = rows_[index];
    const std::string csvPath = row.set < sets_.size() ? sets_[row.set] : "";
    const std::size_t line = index - firstRowOf(row.set) + 2;
    std::string text = "Frame " + std::to_string(index + 1) + ", " + csvPath + " line " +
                       std::to_string(line) + ", received " + formatIsoMillis(row.received) +
                       ", KISS port " + std::to_string(row.port) + ", " +
                       std::to_string(row.length) + " bytes\n";
    submit::SubmitFrame frame;
    try {
        submit::frameLogRow(csvRowAt(csvPath, row.csvOffset), "line", frame);
    } catch (const std::exception& e) {
        return text + "(its row cannot be read back: " + e.what() + ")\n";
    }
    for (std::size_t at = 0; at < frame.plain.size(); at += 16) {
        std::string groups;
        appendByteGroups(std::string_view(frame.plain).substr(at, 16), groups);
        groups.pop_back();
        text += groups + "\n";
    }
    if (servers_.empty())
        return text;
    if (row.length == 0) {
        text += "\nNot sent: an empty frame has nothing for a server to take\n";
    } else if (!row.noradId) {
        text += "\nNot sent: no NORAD ID (no rule matches it, and none is given for all)\n";
    } else {
        text += "\nSent with:\n";
        for (const auto& [name, value] : submit::sidsFields(
                 station, std::to_string(row.noradId), frame.received, frame.plain, frame.port))
            text += "  " + name + "=" + value + "\n";
    }
    text += "\nAt each server:\n";
    for (std::size_t s = 0; s < servers_.size(); ++s) {
        text += "  " + submit::urlForMessages(servers_[s]) + ": " + cell(index, kFixedColumns + s);
        const auto answer = answers_.find({static_cast<std::int64_t>(index), s});
        if (answer != answers_.end())
            text += "; " + answer->second;
        text += "\n";
    }
    return text;
}

std::vector<std::int64_t> FrameTable::refusedAt(std::size_t server) const {
    std::vector<std::int64_t> refused;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (marks_[i * servers_.size() + server].fate == Fate::Refused)
            refused.push_back(static_cast<std::int64_t>(i));
    }
    return refused;
}

} // namespace kisshex::station
