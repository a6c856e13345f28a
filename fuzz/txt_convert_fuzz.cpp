// The TXT command and the text line reader on fuzzed bytes, checked against a reader that takes
// one byte at a time: the .HEX file, the data lines, the count, the read-back and the input.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "fuzz_support.h"
#include "io_error.h"
#include "text_reader.h"
#include "text_writer.h"
#include "txt_convert.h"

namespace {

using namespace kisshex;
using namespace kisshex::fuzz;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchDir dir;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string path = dir / "in.txt";
    writeBytes(path, input);
    writeBytes(dir / "in.HEX", "an earlier .HEX file\r\n");
    const model::TxtConversion model = model::convertTxt(input);

    MemoryView view;
    CommandState state;
    state.StartDir = dir.path();
    try {
        runTxtCommand(view, state, path);
    } catch (const IoError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        require(false, "no text input makes the TXT command fail");
    }
    const std::string hexFile = readBytes(dir / "in.HEX");
    require(readBytes(path) == input, "the input is left as it was");
    require(hexFile == model.hexFile, "the .HEX file holds each data line uppercased");
    require(view.frames == model.dataLines, "the frames view holds the data lines");
    require(state.DataLineCount == static_cast<std::int64_t>(model.dataLines.size()),
            "the count is the number of data lines");
    std::size_t lineEnds = 0;
    for (std::size_t at = hexFile.find("\r\n"); at != std::string::npos;
         at = hexFile.find("\r\n", at + 2))
        ++lineEnds;
    require(lineEnds == model.dataLines.size(), "the file has one .HEX line per data line");
    require(hexFile.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos,
            "no lowercase letter reaches the .HEX file");
    require(view.hexLines == model::readBack(hexFile), "the HEX view holds the file as read back");
    require(view.status == " HEX file saved:    " + dir.path() + "/in.HEX       " +
                               std::to_string(model.dataLines.size()) + " lines",
            "the status line reports the file and the count");

    // Small buffers meet lines, CR LF pairs and Ctrl+Z at every boundary; on a long input they
    // grow with it, so that a run stays a few reads and writes.
    const std::size_t readBuffer =
        std::max<std::size_t>(size == 0 ? 1 : 1 + data[0] % 5, size / 16);
    const std::size_t writeBuffer = std::max<std::size_t>(size < 2 ? 1 : 1 + data[1] % 7, size / 8);
    TextReader in(path, FileHandle::Kind::Input, readBuffer);
    TextWriter out(dir / "small.HEX", writeBuffer);
    std::vector<std::string> dataLines;
    convertTxt(in, out, [&](std::string_view line) { dataLines.emplace_back(line); });
    out.close();
    require(dataLines == model.dataLines && readBytes(dir / "small.HEX") == model.hexFile,
            "the conversion does not depend on the buffers");
    return 0;
}
