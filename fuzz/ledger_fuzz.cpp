// The sent-once ledger read from any bytes, and written from keys made of them.
//
// Any bytes: the file is refused only when its first line is not the header; every line is a
// key or a problem, and a key read writes back to a line that reads as the same key; a damaged
// last line without its line end is reported as cut short, and removed when a run opens the
// ledger. Keys from the bytes: each recorded line is the model's line, a reopened ledger holds
// every key with no problem, and the file cut anywhere inside a line reports that line and
// loses only it.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io_error.h"
#include "ledger.h"

namespace {

using namespace kisshex;
using namespace kisshex::fuzz;
using submit::Ledger;
using submit::LedgerError;
using submit::LedgerKey;

const ScratchDir scratch;
const std::string kHeader(Ledger::kHeader);

Ledger open(const std::string& path, Ledger::Mode mode) {
    return Ledger(
        path, mode, [] { require(false, "no other run holds the ledger"); }, [] { return true; });
}

bool sameKey(const LedgerKey& a, const LedgerKey& b) {
    return model::urlWithoutUserInfo(a.url) == model::urlWithoutUserInfo(b.url) &&
           a.noradId == b.noradId && a.timestamp == b.timestamp && a.hex == b.hex;
}

void checkAnyBytes(const std::string& bytes) {
    const std::string path = scratch / "any.csv";
    writeBytes(path, bytes);
    const bool isLedger = bytes.starts_with(kHeader + "\n") || bytes.starts_with(kHeader + "\r\n");
    const bool isNew = bytes.size() <= kHeader.size() && (kHeader + "\n").starts_with(bytes);
    std::optional<Ledger> ledger;
    try {
        ledger.emplace(open(path, Ledger::Mode::Read));
    } catch (const LedgerError&) {
        require(!isLedger && !isNew, "only a file without the header is refused");
        return;
    } catch (const IoError&) {
        require(false, "a ledger in a scratch file can be read");
    }
    require(isLedger || isNew, "a file without the header is refused");
    if (isNew) {
        require(ledger->size() == 0 && ledger->problems().empty(), "a new ledger is empty");
        return;
    }

    // The lines after the header, as a plain split at LF.
    const std::size_t headerEnd = bytes.find('\n') + 1;
    std::vector<std::string> lines;
    std::vector<std::size_t> starts;
    for (std::size_t pos = headerEnd; pos < bytes.size();) {
        std::size_t lf = bytes.find('\n', pos);
        if (lf == std::string::npos)
            lf = bytes.size();
        starts.push_back(pos);
        lines.push_back(bytes.substr(pos, lf - pos));
        pos = lf + 1;
    }
    std::size_t damaged = 0;
    bool lastDamaged = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const auto key = Ledger::parseLine(line);
        if (!key) {
            ++damaged;
            lastDamaged = i + 1 == lines.size();
            continue;
        }
        require(ledger->contains(*key), "every key read is held");
        const std::string again = Ledger::lineOf(*key, 1797441782000, 201);
        const auto reread = Ledger::parseLine(again);
        require(reread && sameKey(*reread, *key), "a key read writes back to the same key");
        require(Ledger::lineOf(*reread, 1797441782000, 201) == again,
                "a line written reads and writes back to itself");
    }
    require(ledger->problems().size() == damaged, "every damaged line is reported");
    require(ledger->size() <= lines.size() - damaged, "nothing but whole lines is held");
    const bool cut = lastDamaged && !bytes.ends_with('\n');
    if (cut) {
        require(ledger->problems().back().starts_with("line " + std::to_string(lines.size() + 1) +
                                                      " was cut short"),
                "a damaged last line without its end is reported as cut short");
    }
    ledger.reset();
    { Ledger run = open(path, Ledger::Mode::Append); }
    const std::string after = readBytes(path);
    require(after == (cut ? bytes.substr(0, starts.back()) : bytes),
            "a run removes a last line cut short and nothing else");
}

std::string keyText(ByteSource& in, std::string_view alphabet, std::size_t most) {
    std::string text;
    for (std::size_t n = in.byte() % (most + 1); n > 0; --n)
        text += alphabet[in.byte() % alphabet.size()];
    return text;
}

void checkRecorded(ByteSource& in) {
    const std::string path = scratch / "recorded.csv";
    ::unlink(path.c_str());
    std::vector<LedgerKey> keys;
    std::string expected = kHeader + "\n";
    {
        Ledger ledger = open(path, Ledger::Mode::Append);
        for (std::size_t n = in.byte() % 7; n > 0; --n) {
            std::uint64_t bits = 0;
            for (int i = 0; i < 5; ++i)
                bits = bits << 8 | in.byte();
            const Millis received = static_cast<Millis>(bits % (kLastMillis + 1));
            std::string frame(1 + in.byte() % 8, '\0'); // never empty, as sent
            for (char& c : frame)
                c = static_cast<char>(in.byte());
            LedgerKey key{"http" + keyText(in, "s:/@,\"?#a.", 12),
                          std::to_string(1 + in.byte() % 99999), formatIsoMillis(received),
                          model::hex(frame)};
            const int status = 200 + in.byte() % 100;
            if (ledger.contains(key))
                continue;
            ledger.record(key, received, status);
            require(ledger.contains(key), "a recorded key is held");
            expected +=
                model::ledgerLine(key.url, key.noradId, received, key.hex, received, status) + "\n";
            keys.push_back(key);
        }
    }
    const std::string file = readBytes(path);
    require(file == expected, "each recorded line is the model's line");
    {
        Ledger again = open(path, Ledger::Mode::Read);
        require(again.problems().empty(), "recorded lines are whole");
        for (const LedgerKey& key : keys)
            require(again.contains(key), "every recorded key is held after reopening");
    }

    // Cut where the bytes say, as a crash while writing would.
    const std::size_t headerSize = kHeader.size() + 1;
    if (file.size() == headerSize)
        return;
    std::size_t pick = in.byte();
    pick = pick << 8 | in.byte();
    const std::size_t cutAt = headerSize + pick % (file.size() - headerSize);
    writeBytes(path, file.substr(0, cutAt));
    const std::size_t lineStart = file.rfind('\n', cutAt - 1) + 1;
    // Cut just before its LF, a line is whole without its end.
    const bool midLine = cutAt != lineStart && file[cutAt] != '\n';
    Ledger cut = open(path, Ledger::Mode::Append);
    const std::size_t whole = static_cast<std::size_t>(
        std::count(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(lineStart), '\n'));
    for (std::size_t i = 0; i + 1 < whole; ++i)
        require(cut.contains(keys[i]), "the lines before a cut are held");
    if (midLine) {
        require(cut.problems().size() == 1 &&
                    cut.problems()[0].starts_with("line " + std::to_string(whole + 1) +
                                                  " was cut short"),
                "a line cut short is reported by its number");
        require(readBytes(path) == file.substr(0, lineStart), "only the line cut short goes");
    } else {
        require(cut.problems().empty(), "a cut between lines leaves whole lines");
    }
}

} // namespace

// The first byte's low bit picks the check: a ledger's own first byte, "u", is odd.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] % 2 == 0) {
        ByteSource in(data + 1, size - 1);
        checkRecorded(in);
    } else {
        checkAnyBytes(std::string(reinterpret_cast<const char*>(data), size));
    }
    return 0;
}
