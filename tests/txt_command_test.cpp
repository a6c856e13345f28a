/*
 * Runs the text dump command on small files and compares what it leaves behind with literal
 * expectations. Each command test writes an input, runs the command against a recording view, then
 * looks at the file on disk, at what the view was given and at the program state. The .HEX file is
 * expected in the start folder, even when the input lies elsewhere. The table of whole files is
 * checked against a separate model first, so a wrong expectation shows up apart from a wrong
 * command.
 */
#include "commands.h"

#include "file_state.h"
#include "test_support.h"
#include "txt_convert.h"

namespace kisshex {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::RecordingView;
using test::TempDir;
using test::writeFile;

class TxtCommand : public test::CommandFixture {
protected:
    std::string run(const std::string& path) { return CommandFixture::run(runTxtCommand, path); }
    // The exact status text, spaces included. The word stays " lines" for a count of 1 as well.
    std::string status(std::int64_t count) const {
        return " HEX file saved:    " + (start / "in.HEX") + "       " + std::to_string(count) +
               " lines";
    }
};

TEST(UpperAscii, ChangesOnlyTheLettersAToZ) {
    // The characters next to the letter ranges are here on purpose: ` and { enclose a to z, @ and
    // [ enclose A to Z. The bytes above 0x7F must not be changed by a locale's idea of upper case.
    std::string text = "0a 1b c2 xyz {|}` \xE9\xE0\xFF @[";
    upperAscii(text);
    EXPECT_EQ(text, "0A 1B C2 XYZ {|}` \xE9\xE0\xFF @[");
}

TEST_F(TxtCommand, ConvertsTheDataLinesIntoEveryView) {
    // Only the line after the "::" marker is data, so both the header and the trailer must
    // disappear.
    std::string in = input("in.txt", "header\r\n:: first\r\n0a 1b c2\r\ntrailer\r\n");
    EXPECT_EQ(run(in), "");
    EXPECT_EQ(view.pathBox, in);
    // The file line gains one space before its CR LF. The frames view shows the line without that
    // space, the HEX view with it, because the HEX view is read back from the file.
    EXPECT_EQ(readFile(start / "in.HEX"), "0A 1B C2 \r\n");
    EXPECT_EQ(view.frames, std::vector<std::string>{"0A 1B C2"});
    EXPECT_EQ(view.hexLines, std::vector<std::string>{"0A 1B C2 "});
    EXPECT_EQ(view.statusLine, status(1));
    EXPECT_EQ(state.DataLineCount, 1);
    EXPECT_EQ(state.HexFileName, "in.HEX");
    EXPECT_EQ(view.paints, 1);
    // What this command never touches.
    EXPECT_EQ(view.text, "Memo2");
    EXPECT_TRUE(view.framesViewTall);
    EXPECT_EQ(view.startFolderReturns, 0);
    EXPECT_FALSE(fs::exists(caps / "in.HEX"));
}

TEST_F(TxtCommand, WholeFilesForTheLineRules) {
    using Lines = std::vector<std::string>;
    // Kept apart from the literals because a hex escape takes every hex digit that follows: "\x1A"
    // written directly before "1" would become one different escape.
    const std::string ctrlZ = "\x1A";
    // A 95-byte frame as kiss2hex writes it: 284 characters.
    auto frame95 = [](const std::string& group) {
        // 95 groups of two characters and 94 spaces between them give 190 + 94 = 284.
        std::string s = group;
        for (int i = 1; i < 95; ++i)
            s += " " + group;
        return s;
    };
    struct Case {
        const char* name;
        std::string input;
        std::string hexFile;
        Lines frames;
    } cases[] = {
        {"empty input", "", "", {}},
        {"marker as last line with a line end", "x\n::\n", " \r\n", {""}},
        {"marker as last line without a line end", "x\n::", " \r\n", {""}},
        {"single colon and indented marker skipped", ":a\n1\n ::\n2\n", "", {}},
        {"marker after marker is data", "::\n::second\nab\n", "::SECOND \r\n", {"::SECOND"}},
        {"all letters uppercased, other bytes kept",
         "::\nxyz \xE9!\n",
         "XYZ \xE9! \r\n",
         {"XYZ \xE9!"}},
        {"trailing space kept", "::\n41 \n", "41  \r\n", {"41 "}},
        {"LF alone", "::\n01 02\n::\n03\n", "01 02 \r\n03 \r\n", {"01 02", "03"}},
        {"CR LF", "::\r\n01 02\r\n::\r\n03\r\n", "01 02 \r\n03 \r\n", {"01 02", "03"}},
        {"lone CR dropped", "::\n0\r1\n", "01 \r\n", {"01"}},
        {"Ctrl+Z at a tested line ends the input",
         "::\n01\n" + ctrlZ + "::\n02\n",
         "01 \r\n",
         {"01"}},
        {"Ctrl+Z after the last line end", "::\n01\n" + ctrlZ, "01 \r\n", {"01"}},
        {"Ctrl+Z as first byte ends", ctrlZ + "\n::\n01\n", "", {}},
        {"Ctrl+Z starting a data line is data",
         "::\n" + ctrlZ + "1\n",
         ctrlZ + "1 \r\n",
         {ctrlZ + "1"}},
        {"Ctrl+Z inside a line is data",
         "::\n0" + ctrlZ + "\n",
         "0" + ctrlZ + " \r\n",
         {"0" + ctrlZ}},
        {"95-byte data line",
         "::\n" + frame95("a5") + "\n",
         frame95("A5") + " \r\n",
         {frame95("A5")}},
    };
    for (const auto& c : cases) {
        // The view starts fresh for each case but the state does not, so a right DataLineCount
        // also shows that the command restarts its count.
        view = RecordingView();
        ASSERT_EQ(model::convertTxt(c.input).hexFile, c.hexFile) << c.name << " (the model)";
        EXPECT_EQ(run(input("in.txt", c.input)), "") << c.name;
        std::string hex = readFile(start / "in.HEX");
        EXPECT_EQ(hex, c.hexFile) << c.name;
        EXPECT_EQ(view.frames, c.frames) << c.name;
        EXPECT_EQ(state.DataLineCount, static_cast<std::int64_t>(c.frames.size())) << c.name;
        EXPECT_EQ(view.statusLine, status(static_cast<std::int64_t>(c.frames.size()))) << c.name;
        // The HEX view shows the written file, at least one line of it.
        Lines expectedHex;
        // The row is the frame plus the space the file adds, so "01" is expected as "01 ".
        for (const std::string& f : c.frames)
            expectedHex.push_back(f + " ");
        // A .HEX file that starts with Ctrl+Z reads back as empty, like any text file.
        if (expectedHex.empty() || c.hexFile.starts_with(ctrlZ))
            expectedHex = {""};
        EXPECT_EQ(view.hexLines, expectedHex) << c.name;
        EXPECT_EQ(view.text, "Memo2") << c.name;
    }
}

TEST_F(TxtCommand, HexFileThatCannotBeCreated) {
    // A folder that already has the output's name makes creating the file fail.
    fs::create_directory(start / "in.HEX");
    std::string in = input("in.txt", "::\n01\n");
    const test::FileState before = test::fileState(in);
    EXPECT_EQ(run(in), "File access denied.");
    EXPECT_EQ(test::fileState(in), before);
    EXPECT_TRUE(view.frames.empty());
    EXPECT_EQ(view.paints, 1);
    EXPECT_EQ(view.statusLine, "earlier status");
}

TEST_F(TxtCommand, HexFileVanishedBeforeTheReadBack) {
    std::string in = input("in.txt", "::\n01\n");
    const test::FileState before = test::fileState(in);
    std::string error;
    // The hook deletes the finished file at the moment it is about to be opened for reading.
    test::withFileEvents(
        [&](FileEvent e, const std::string& path) {
            if (e == FileEvent::Opening && path == start / "in.HEX")
                fs::remove(path);
        },
        [&] { error = run(in); });
    EXPECT_EQ(error, "File not found.");
    EXPECT_EQ(test::fileState(in), before);
    EXPECT_EQ(view.statusLine, status(1)) << "the status line comes before the read-back";
    EXPECT_TRUE(view.hexLines.empty());
}

TEST_F(TxtCommand, RefusesToWriteOverItsOwnInput) {
    const std::string input = "::\n01\n";
    writeFile(start / "in.HEX", input);
    EXPECT_EQ(run(start / "in.HEX"), "The .HEX file would overwrite the input file.");
    EXPECT_EQ(readFile(start / "in.HEX"), input);
    EXPECT_TRUE(view.frames.empty());

    // The same file under another name: the two paths differ, so comparing path text would not
    // notice that writing the output destroys the input.
    TempDir elsewhere;
    writeFile(elsewhere / "in.txt", input);
    // The link cannot be created while a file of that name exists.
    fs::remove(start / "in.HEX");
    fs::create_hard_link(elsewhere / "in.txt", start / "in.HEX");
    EXPECT_EQ(run(elsewhere / "in.txt"), "The .HEX file would overwrite the input file.");
    EXPECT_EQ(readFile(elsewhere / "in.txt"), input);
}

TEST_F(TxtCommand, LongLinesComeThroughWhole) {
    std::string data;
    for (int i = 0; i < 100000; ++i)
        data += "c0 ";
    // Drops the last space so that the expected line ends with just the one the command adds. The
    // data is then 299,999 characters long.
    data.pop_back();
    ASSERT_EQ(run(input("in.txt", "::\n" + data + "\n")), "");
    data = model::upper(data);
    EXPECT_EQ(readFile(start / "in.HEX"), data + " \r\n");
    EXPECT_EQ(view.hexLines, std::vector<std::string>{data + " "});
}

} // namespace
} // namespace kisshex
