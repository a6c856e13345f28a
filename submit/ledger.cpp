#include "ledger.h"

#include "ledger_file.h"
#include "shown_text.h"
#include "sids.h"

namespace kisshex::submit {

namespace {

std::string readAll(FileHandle& file) {
    std::string content;
    char buf[65536];
    while (const std::size_t n = file.readAt(buf, sizeof buf, content.size()))
        content.append(buf, n);
    return content;
}

bool isHexUpper(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Splits one CSV line; a field in double quotes may hold commas and doubled quotes.
std::optional<std::vector<std::string>> csvFields(std::string_view line) {
    std::vector<std::string> fields(1);
    std::size_t i = 0;
    for (;;) {
        std::string& field = fields.back();
        if (i < line.size() && line[i] == '"') {
            for (++i;; ++i) {
                if (i == line.size())
                    return std::nullopt;
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i];
            }
            if (i < line.size() && line[i] != ',')
                return std::nullopt;
        } else {
            while (i < line.size() && line[i] != ',') {
                if (line[i] == '"')
                    return std::nullopt;
                field += line[i++];
            }
        }
        if (i == line.size())
            return fields;
        ++i; // the comma
        fields.emplace_back();
    }
}

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace

std::string Ledger::defaultPath() {
    return defaultLedgerPath();
}

Ledger::Ledger(const std::string& path, Mode mode, const std::function<void()>& onWait,
               const std::function<bool()>& keepWaiting) {
    const bool append = mode == Mode::Append;
    // A dry run before the first run finds no file: nothing sent yet.
    file_ = openLedgerFile(path, append, append);
    if (!file_.isOpen())
        return;
    if (!lockLedgerFile(file_, append, onWait, keepWaiting))
        throw LedgerError("stopped while waiting for another run's ledger");

    const std::string content = readAll(file_);
    std::string header = std::string(kHeader) + "\n";
    if (content.size() < header.size() && header.starts_with(content)) {
        // New, or its header was being written when a run was stopped.
        if (append) {
            file_.truncate(0);
            appendToLedgerFile(file_, header);
            file_.sync();
            syncLedgerFolder(path);
        }
        return;
    }
    if (content.starts_with(std::string(kHeader) + "\r\n"))
        header = std::string(kHeader) + "\r\n"; // kept as a CR LF editor saved it
    else if (!content.starts_with(header))
        throw LedgerError("not a ledger of kisshex: its first line is not " + std::string(kHeader));

    std::size_t pos = header.size();
    long lineNo = 1;
    while (pos < content.size()) {
        ++lineNo;
        const std::size_t lf = content.find('\n', pos);
        std::string_view line(content.data() + pos,
                              (lf == std::string::npos ? content.size() : lf) - pos);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const auto key = parseLine(line);
        if (key) {
            keys_.insert(keyText(*key));
            needsLineEnd_ = lf == std::string::npos;
        } else if (lf != std::string::npos) {
            problems_.push_back("line " + std::to_string(lineNo) +
                                " is damaged and ignored; the frame it recorded may be sent again");
        } else {
            problems_.push_back("line " + std::to_string(lineNo) +
                                " was cut short (a run was stopped while writing it?) and is "
                                "ignored; the frame it recorded may be sent again");
            if (append) {
                file_.truncate(pos);
                file_.sync();
            }
        }
        if (lf == std::string::npos)
            break;
        pos = lf + 1;
    }
}

bool Ledger::contains(const LedgerKey& key) const {
    return keys_.count(keyText(key)) != 0;
}

void Ledger::record(const LedgerKey& key, Millis sent, int httpStatus) {
    std::string text = needsLineEnd_ ? "\n" : "";
    text += lineOf(key, sent, httpStatus);
    text += '\n';
    const std::uint64_t size = ledgerFileSize(file_);
    try {
        appendToLedgerFile(file_, text);
    } catch (const IoError&) {
        // Whole lines only: what part of the line got there goes again.
        try {
            file_.truncate(size);
            file_.sync();
        } catch (const IoError&) {
        }
        throw;
    }
    needsLineEnd_ = false;
    file_.sync();
    keys_.insert(keyText(key));
}

std::string Ledger::lineOf(const LedgerKey& key, Millis sent, int httpStatus) {
    return csvField(urlWithoutUserInfo(key.url)) + ',' + key.noradId + ',' + key.timestamp + ',' +
           key.hex + ',' + formatIsoMillis(sent) + ',' + std::to_string(httpStatus);
}

std::optional<LedgerKey> Ledger::parseLine(std::string_view line) {
    auto fields = csvFields(line);
    if (!fields || fields->size() != 6)
        return std::nullopt;
    auto& f = *fields;
    const auto received = parseIsoUtc(f[2]);
    const auto sent = parseIsoUtc(f[4]);
    const bool statusOk = f[5].size() == 3 && f[5][0] == '2' &&
                          f[5].find_first_not_of("0123456789") == std::string::npos;
    if (f[0].empty() || noradIdOf(f[1]) != f[1] || !received ||
        formatIsoMillis(*received) != f[2] || f[3].empty() || f[3].size() % 2 != 0 ||
        !isHexUpper(f[3]) || !sent || !statusOk)
        return std::nullopt;
    return LedgerKey{std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3])};
}

std::string Ledger::keyText(const LedgerKey& key) {
    // Credentials are not part of what names a server: another password is the same server, and
    // a line an earlier version wrote with them in counts too.
    std::string text = urlWithoutUserInfo(key.url);
    for (const std::string* part : {&key.noradId, &key.timestamp, &key.hex}) {
        text += '\n';
        text += *part;
    }
    return text;
}

} // namespace kisshex::submit
