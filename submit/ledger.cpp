#include "ledger.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "ledger_file.h"
#include "server_url.h"
#include "sids.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kisshex::submit {

namespace {

LedgerDigest digestOfHash(const XXH128_hash_t& h) {
    return {h.low64, h.high64};
}

LedgerDigest serverDigest(std::string_view url) {
    const std::string server = serverOf(url);
    return digestOfHash(XXH3_128bits(server.data(), server.size()));
}

// "NORAD,TIMESTAMP,HEX" after the server's digest: as a line holds them, so that reading a line
// needs no copy. XXH3's 128 bits: a key two frames share would drop one as already sent.
LedgerDigest keyDigest(const LedgerDigest& server, std::string_view noradTimeHex) {
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_128bits_reset(&state);
    XXH3_128bits_update(&state, &server, sizeof server);
    XXH3_128bits_update(&state, noradTimeHex.data(), noradTimeHex.size());
    return digestOfHash(XXH3_128bits_digest(&state));
}

// A server's turn is a lock on its slot, shared with the runs of earlier versions on the same
// ledger: the slot is chosen from the server's name as they chose it (a mix of its bytes; two
// servers sharing a slot only take turns together).
std::uint64_t slotOf(std::string_view url) {
    const std::string server = serverOf(url);
    auto mix = [](std::uint64_t h) { // murmur3's finaliser
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 33);
    };
    auto rotl = [](std::uint64_t x, int r) { return x << r | x >> (64 - r); };
    std::uint64_t a = 0x9E3779B97F4A7C15ull ^ (0x9E3779B97F4A7C15ull >> 30); // of a zero seed
    a *= 0xBF58476D1CE4E5B9ull;
    a ^= a >> 27;
    a *= 0x94D049BB133111EBull;
    a ^= a >> 31;
    std::uint64_t b = mix(server.size());
    std::size_t i = 0;
    auto round = [&](std::uint64_t word) {
        a = rotl(a + word * 0xC2B2AE3D27D4EB4Full, 31) * 0x9E3779B185EBCA87ull;
        b = rotl(b ^ (word * 0x85EBCA77C2B2AE63ull), 29) * 0x165667B19E3779F9ull;
    };
    for (; i + 8 <= server.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, server.data() + i, 8);
        round(word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, server.data() + i, server.size() - i);
    round(tail ^ (std::uint64_t{server.size() - i} << 59));
    return mix(b ^ rotl(a, 17)) % kLedgerSlots;
}

// Without a branch per character: a ledger of a year holds billions of them.
constexpr std::array<std::uint8_t, 256> kHexUpper = [] {
    std::array<std::uint8_t, 256> table{};
    for (char c : std::string_view("0123456789ABCDEF"))
        table[static_cast<unsigned char>(c)] = 1;
    return table;
}();

bool isHexUpper(std::string_view text) {
    unsigned ok = 1;
    for (unsigned char c : text)
        ok &= kHexUpper[c];
    return ok != 0;
}

// A time exactly as the ledger writes it, "2026-12-16T17:23:01.123Z".
std::optional<Millis> ledgerTime(std::string_view text) {
    if (text.size() != 24 || text[19] != '.' || text[23] != 'Z')
        return std::nullopt;
    return parseIsoUtc(text);
}

// As noradIdOf() gives it: 1 to 9 digits, no leading zero.
bool isNoradId(std::string_view text) {
    if (text.empty() || text.size() > 9 || text[0] == '0')
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool isStatusOf(std::string_view text, char hundreds) {
    return text.size() == 3 && text[0] == hundreds && text[1] >= '0' && text[1] <= '9' &&
           text[2] >= '0' && text[2] <= '9';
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

// Reads `length` bytes at `offset` whole into `buffer`.
std::string_view readRange(FileHandle& file, std::uint64_t offset, std::size_t length,
                           std::unique_ptr<char[]>& buffer, std::size_t& capacity) {
    if (capacity < length) {
        buffer = std::make_unique_for_overwrite<char[]>(length);
        capacity = length;
    }
    std::size_t got = 0;
    while (got < length) {
        const std::size_t n = file.readAt(buffer.get() + got, length - got, offset + got);
        if (n == 0)
            break;
        got += n;
    }
    return {buffer.get(), got};
}

std::string readRange(FileHandle& file, std::uint64_t offset, std::uint64_t length) {
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    return std::string(readRange(file, offset, static_cast<std::size_t>(length), buffer, capacity));
}

// What a run reads of the file at a time.
constexpr std::uint64_t kReadPiece = 4 * 1024 * 1024;

} // namespace

std::string Ledger::defaultPath() {
    return defaultLedgerPath();
}

Ledger::Ledger(const std::string& path, Mode mode, const std::function<void()>& onWait,
               const std::function<bool()>& keepWaiting, const std::vector<std::string>& servers)
    : path_(path), mode_(mode), onWait_(onWait), keepWaiting_(keepWaiting) {
    open(servers);
    refusedFile_ = std::unique_ptr<Ledger>(
        new Ledger(refusalsPathOf(path), mode, onWait, keepWaiting, servers, Refusals{}));
}

Ledger::Ledger(const std::string& path, Mode mode, const std::function<void()>& onWait,
               const std::function<bool()>& keepWaiting, const std::vector<std::string>& servers,
               Refusals)
    : path_(path), mode_(mode), refusals_(true), onWait_(onWait), keepWaiting_(keepWaiting) {
    open(servers);
}

std::string Ledger::refusalsPathOf(const std::string& path) {
    if (path.size() > 4 && path.ends_with(".csv"))
        return path.substr(0, path.size() - 4) + ".refused.csv";
    return path + ".refused";
}

void Ledger::open(const std::vector<std::string>& servers) {
    for (const std::string& url : servers)
        servers_.push_back(serverDigest(url));
    const bool append = mode_ == Mode::Append;
    // A dry run before the first run finds no file: nothing sent yet.
    file_ = openLedgerFile(path_, append, append);
    if (!file_.isOpen())
        return;
    if (!lockLedgerLines(file_, append, onWait_, keepWaiting_))
        throw LedgerError("stopped while waiting for another run's ledger");
    try {
        readHeader();
        // Nobody writes while the lines' lock is held: a line cut short is a crash's.
        scan(true, true);
    } catch (...) {
        unlockLedgerLines(file_);
        throw;
    }
    unlockLedgerLines(file_);
    std::sort(opened_.begin(), opened_.end());
    opened_.erase(std::unique(opened_.begin(), opened_.end()), opened_.end());
}

Ledger::~Ledger() = default;

Ledger::Ledger(Ledger&& other) noexcept
    : path_(std::move(other.path_)), mode_(other.mode_), refusals_(other.refusals_),
      refusedFile_(std::move(other.refusedFile_)), file_(std::move(other.file_)),
      onWait_(std::move(other.onWait_)), keepWaiting_(std::move(other.keepWaiting_)),
      servers_(std::move(other.servers_)), urlFields_(std::move(other.urlFields_)),
      readTo_(other.readTo_), lineNo_(other.lineNo_), endsWithLineEnd_(other.endsWithLineEnd_),
      opened_(std::move(other.opened_)), recent_(std::move(other.recent_)),
      problems_(std::move(other.problems_)) {}

void Ledger::readHeader() {
    const std::string header(kHeader);
    const std::string start = readRange(file_, 0, header.size() + 2);
    if (start.size() <= header.size() && (header + "\n").starts_with(start)) {
        // New, or its header was being written when a run was stopped.
        if (mode_ == Mode::Append) {
            file_.truncate(0);
            appendToLedgerFile(file_, header + "\n");
            file_.sync();
            syncLedgerFolder(path_);
        }
        readTo_ = header.size() + 1; // where the lines will start
        return;
    }
    if (start.starts_with(header + "\r\n"))
        readTo_ = header.size() + 2; // kept as a CR LF editor saved it
    else if (start.starts_with(header + "\n"))
        readTo_ = header.size() + 1;
    else
        throw LedgerError("not a ledger of kisshex: its first line is not " + header);
}

LedgerDigest Ledger::serverOfField(std::string_view url) {
    // A ledger names a few servers, line after line.
    for (const auto& [field, digest] : urlFields_) {
        if (field == url)
            return digest;
    }
    const LedgerDigest digest = serverDigest(url);
    if (urlFields_.size() == 8)
        urlFields_.erase(urlFields_.begin());
    urlFields_.emplace_back(std::string(url), digest);
    return digest;
}

bool Ledger::keeps(const LedgerDigest& server) const {
    return servers_.empty() ||
           std::find(servers_.begin(), servers_.end(), server) != servers_.end();
}

std::optional<Ledger::Scanned> Ledger::scanLine(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    std::string_view field[6];
    std::size_t start = 0, n = 0;
    const bool quoted = line.find('"') != std::string_view::npos;
    if (!quoted) {
        for (; n < 6; ++n) {
            const std::size_t comma = line.find(',', start);
            field[n] = line.substr(start, comma == std::string_view::npos ? comma : comma - start);
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
    }
    if (quoted || n != 5) {
        // Quotes and odd field counts take the long way, which settles every case.
        const auto key = parseLine(line, refusals_);
        if (!key)
            return std::nullopt;
        return Scanned{serverDigest(key->url), digestOf(*key), *ledgerTime(key->timestamp)};
    }
    const auto received = ledgerTime(field[2]);
    if (field[0].empty() || !isNoradId(field[1]) || !received || field[3].empty() ||
        field[3].size() % 2 != 0 || !isHexUpper(field[3]) || !ledgerTime(field[4]) ||
        !isStatusOf(field[5], refusals_ ? '4' : '2'))
        return std::nullopt;
    const LedgerDigest server = serverOfField(field[0]);
    const std::string_view noradTimeHex(
        field[1].data(),
        static_cast<std::size_t>(field[3].data() - field[1].data()) + field[3].size());
    return Scanned{server, keyDigest(server, noradTimeHex), *received};
}

void Ledger::remember(const Scanned& line) {
    Recent& recent = recent_[line.server];
    if (recent.keys.insert(line.key).second)
        recent.byTime.emplace(line.received, line.key);
}

void Ledger::scan(bool exclusive, bool opening) {
    const std::uint64_t end = ledgerFileSize(file_);
    if (opening) {
        // Room for the shortest lines, so that the array is not copied as it grows; pages not
        // touched cost no memory.
        opened_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end / 64 + 16, 1u << 28)));
    }
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    while (readTo_ < end) {
        const std::string_view piece =
            readRange(file_, readTo_, static_cast<std::size_t>(std::min(kReadPiece, end - readTo_)),
                      buffer, capacity);
        if (piece.empty())
            break;
        std::size_t pos = 0;
        if (!endsWithLineEnd_ && piece[0] == '\n') {
            pos = 1; // ends the whole line that had none; another run wrote it
            endsWithLineEnd_ = true;
        }
        const bool last = readTo_ + piece.size() >= end;
        for (;;) {
            const std::size_t lf = piece.find('\n', pos);
            if (lf == std::string::npos && !last)
                break; // the rest comes with the next piece
            const std::string_view line(piece.data() + pos,
                                        (lf == std::string::npos ? piece.size() : lf) - pos);
            if (lf == std::string::npos && line.empty())
                break;
            const auto scanned = scanLine(line);
            ++lineNo_;
            if (scanned) {
                if (keeps(scanned->server)) {
                    if (opening)
                        opened_.push_back(scanned->key);
                    else
                        remember(*scanned);
                }
            } else if (lf != std::string::npos) {
                problems_.push_back("line " + std::to_string(lineNo_) +
                                    " is damaged and ignored; the frame it recorded may be sent "
                                    "again");
            } else {
                // A line without its end that is no key: cut short by a crash while written.
                // Only a writer may take it away; a reader comes back to it.
                --lineNo_;
                readTo_ += pos;
                if (!exclusive)
                    return;
                problems_.push_back("line " + std::to_string(lineNo_ + 1) +
                                    " was cut short (a run was stopped while writing it?) and is "
                                    "ignored; the frame it recorded may be sent again");
                if (mode_ == Mode::Append) {
                    file_.truncate(readTo_);
                    file_.sync();
                } else {
                    readTo_ = end; // a reader leaves it for the next run to remove
                }
                return;
            }
            if (lf == std::string::npos) {
                endsWithLineEnd_ = false; // a whole line without its end
                readTo_ += piece.size();
                return;
            }
            pos = lf + 1;
            endsWithLineEnd_ = true;
        }
        if (pos == 0) {
            // One line longer than a piece: no ledger line is, so it is damaged whole.
            const std::size_t lf = [&] {
                std::uint64_t at = readTo_ + piece.size();
                while (at < end) {
                    const std::string more = readRange(file_, at, std::min(kReadPiece, end - at));
                    const std::size_t found = more.find('\n');
                    if (found != std::string::npos)
                        return static_cast<std::size_t>(at - readTo_ + found);
                    at += more.size();
                }
                return std::string::npos;
            }();
            ++lineNo_;
            if (lf == std::string::npos) {
                --lineNo_;
                if (!exclusive)
                    return;
                problems_.push_back("line " + std::to_string(lineNo_ + 1) +
                                    " was cut short (a run was stopped while writing it?) and is "
                                    "ignored; the frame it recorded may be sent again");
                if (mode_ == Mode::Append) {
                    file_.truncate(readTo_);
                    file_.sync();
                } else {
                    readTo_ = end;
                }
                return;
            }
            problems_.push_back("line " + std::to_string(lineNo_) +
                                " is damaged and ignored; the frame it recorded may be sent again");
            readTo_ += lf + 1;
            continue;
        }
        readTo_ += pos;
    }
}

std::vector<std::string> Ledger::problems() const {
    std::vector<std::string> all;
    {
        std::lock_guard lock(mutex_);
        all = problems_;
    }
    if (refusedFile_) {
        for (const std::string& p : refusedFile_->problems())
            all.push_back(refusedFile_->path_ + ": " + p);
    }
    return all;
}

std::size_t Ledger::size() const {
    std::lock_guard lock(mutex_);
    std::size_t n = opened_.size();
    for (const auto& [server, recent] : recent_) {
        for (const LedgerDigest& key : recent.keys)
            n += std::binary_search(opened_.begin(), opened_.end(), key) ? 0 : 1;
    }
    return n;
}

bool Ledger::holds(const LedgerDigest& key) const {
    if (std::binary_search(opened_.begin(), opened_.end(), key))
        return true;
    for (const auto& [server, recent] : recent_) {
        if (recent.keys.count(key))
            return true;
    }
    return false;
}

void Ledger::lockLines(bool exclusive) {
    if (!lockLedgerLines(
            file_, exclusive, [] {}, keepWaiting_))
        throw LedgerError("stopped while waiting for another run's ledger");
}

void Ledger::unlockLines() {
    unlockLedgerLines(file_);
}

bool Ledger::contains(const LedgerKey& key) {
    const LedgerDigest digest = digestOf(key);
    std::lock_guard lock(mutex_);
    if (file_.isOpen() && ledgerFileSize(file_) > readTo_) {
        lockLines(false);
        try {
            scan(false, false);
        } catch (...) {
            unlockLines();
            throw;
        }
        unlockLines();
    }
    return holds(digest);
}

void Ledger::record(const LedgerKey& key, Millis sent, int httpStatus) {
    std::lock_guard lock(mutex_);
    lockLines(true);
    try {
        // What other runs appended comes first, and a line they cut short goes.
        scan(true, false);
        std::string text = endsWithLineEnd_ ? "" : "\n";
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
        file_.sync();
        endsWithLineEnd_ = true;
        readTo_ = size + text.size();
        lineNo_ += 1;
    } catch (...) {
        unlockLines();
        throw;
    }
    unlockLines();
    const LedgerDigest server = serverDigest(key.url);
    remember({server, digestOf(key), ledgerTime(key.timestamp).value_or(0)});
}

bool Ledger::refused(const LedgerKey& key) {
    return refusedFile_ && refusedFile_->contains(key);
}

void Ledger::recordRefusal(const LedgerKey& key, Millis when, int httpStatus) {
    if (refusedFile_)
        refusedFile_->record(key, when, httpStatus);
}

void Ledger::forgetBefore(const std::string& url, Millis received) {
    if (refusedFile_)
        refusedFile_->forgetBefore(url, received);
    std::lock_guard lock(mutex_);
    const auto it = recent_.find(serverDigest(url));
    if (it == recent_.end())
        return;
    Recent& recent = it->second;
    const auto end = recent.byTime.lower_bound(received);
    for (auto at = recent.byTime.begin(); at != end; ++at)
        recent.keys.erase(at->second);
    recent.byTime.erase(recent.byTime.begin(), end);
}

std::optional<Ledger::Turn> Ledger::turn(const std::string& url,
                                         const std::function<void()>& onWait,
                                         const std::function<bool()>& keepWaiting) {
    if (mode_ == Mode::Read || !file_.isOpen())
        return Turn();
    const std::uint64_t slot = slotOf(url);
    {
        // Two servers of this run whose names fall on one slot take turns here: the system's
        // lock would take the second as the first's owner.
        std::unique_lock lock(mutex_);
        bool told = false;
        while (turnsHeld_.count(slot)) {
            if (!told) {
                told = true;
                onWait();
            }
            if (!keepWaiting())
                return std::nullopt;
            turnFreed_.wait_for(lock, std::chrono::milliseconds(50));
        }
        turnsHeld_.insert(slot);
    }
    bool taken = false;
    try {
        taken = lockLedgerSlot(file_, slot, onWait, keepWaiting);
    } catch (...) {
        releaseTurn(slot);
        throw;
    }
    if (!taken) {
        releaseTurn(slot);
        return std::nullopt;
    }
    return Turn(this, slot);
}

void Ledger::releaseTurn(std::uint64_t slot) {
    std::lock_guard lock(mutex_);
    turnsHeld_.erase(slot);
    turnFreed_.notify_all();
}

Ledger::Turn& Ledger::Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        release();
        ledger_ = other.ledger_;
        slot_ = other.slot_;
        other.ledger_ = nullptr;
    }
    return *this;
}

void Ledger::Turn::release() {
    if (!ledger_)
        return;
    unlockLedgerSlot(ledger_->file_, slot_);
    ledger_->releaseTurn(slot_);
    ledger_ = nullptr;
}

std::string Ledger::lineOf(const LedgerKey& key, Millis sent, int httpStatus) {
    return csvField(urlWithoutUserInfo(key.url)) + ',' + key.noradId + ',' + key.timestamp + ',' +
           key.hex + ',' + formatIsoMillis(sent) + ',' + std::to_string(httpStatus);
}

std::optional<LedgerKey> Ledger::parseLine(std::string_view line, bool refusal) {
    auto fields = csvFields(line);
    if (!fields || fields->size() != 6)
        return std::nullopt;
    auto& f = *fields;
    if (f[0].empty() || !isNoradId(f[1]) || !ledgerTime(f[2]) || f[3].empty() ||
        f[3].size() % 2 != 0 || !isHexUpper(f[3]) || !ledgerTime(f[4]) ||
        !isStatusOf(f[5], refusal ? '4' : '2'))
        return std::nullopt;
    return LedgerKey{std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3])};
}

LedgerDigest Ledger::digestOf(const LedgerKey& key) {
    // Credentials are not part of what names a server: another password is the same server, and
    // a line an earlier version wrote with them in counts too.
    return keyDigest(serverDigest(key.url), key.noradId + ',' + key.timestamp + ',' + key.hex);
}

} // namespace kisshex::submit
