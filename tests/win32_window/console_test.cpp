// kisshex-cli.exe in a console, read back from the console's screen: what a user sees in cmd,
// which a pipe does not show. The console's code page is one where the capture's bytes past
// 127 stand for other characters than in the window's.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models.h"
#include "test_support.h"
#include "utf16.h"

namespace kisshex {
namespace {

// The window's characters for the capture's text: bytes A0 to FF are the same characters in
// Windows-1252 and in Unicode.
std::wstring latin1(const std::string& bytes) {
    std::wstring wide;
    for (const char c : bytes)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

// A path of this machine as a Windows program names it.
std::wstring windowsPath(std::string path) {
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return toUtf16("Z:" + path);
}

std::wstring trimmed(std::wstring line) {
    line.erase(line.find_last_not_of(L' ') + 1);
    return line;
}

class Console : public ::testing::Test {
protected:
    void SetUp() override {
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << GetLastError();
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        out_ =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
        in_ =
            CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inherited, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(out_, INVALID_HANDLE_VALUE);
        ASSERT_NE(in_, INVALID_HANDLE_VALUE);
        // The United States' console code page, where B0 is a shade, not a degree sign; wide
        // enough that no line wraps.
        ASSERT_TRUE(SetConsoleOutputCP(437));
        ASSERT_TRUE(SetConsoleScreenBufferSize(out_, COORD{250, 100}));
    }
    void TearDown() override {
        CloseHandle(out_);
        CloseHandle(in_);
        FreeConsole();
    }

    // Runs kisshex-cli.exe with `args` on the console, in `folder`; its exit status.
    DWORD run(const std::wstring& args, const std::string& folder) {
        std::wstring command = L"\"" + windowsPath(KISSHEX_CLI_EXE) + L"\" " + args;
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = in_;
        start.hStdOutput = out_;
        start.hStdError = out_;
        PROCESS_INFORMATION process{};
        const std::wstring cwd = toUtf16(folder);
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            cwd.c_str(), &start, &process)) {
            ADD_FAILURE() << "cannot start kisshex-cli.exe: " << GetLastError();
            return 255;
        }
        DWORD status = 255;
        if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &status);
        else
            TerminateProcess(process.hProcess, 255);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return status;
    }

    // The screen's lines down to the cursor's, and where the cursor is.
    std::vector<std::wstring> screen(COORD& cursor) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        EXPECT_TRUE(GetConsoleScreenBufferInfo(out_, &info));
        cursor = info.dwCursorPosition;
        std::vector<std::wstring> lines;
        for (SHORT row = 0; row <= cursor.Y; ++row) {
            std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
            DWORD read = 0;
            ReadConsoleOutputCharacterW(out_, line.data(), info.dwSize.X, COORD{0, row}, &read);
            line.resize(read);
            lines.push_back(trimmed(line));
        }
        return lines;
    }

    HANDLE out_ = INVALID_HANDLE_VALUE;
    HANDLE in_ = INVALID_HANDLE_VALUE;
};

TEST_F(Console, DecodedTextShowsAsTheWindowShowsItAndEndsItsLine) {
    test::TempDir dir;
    std::string frame(95, 'x');
    const std::string text = "T=21\xB0"
                             "C \xE9t\xE9 \xD7"
                             "2";
    frame.replace(28, text.size(), text);
    test::writeFile(dir / "pass.kss", model::kissEncode({frame}));

    EXPECT_EQ(run(L"--print-text pass.kss", dir.path()), 0u);

    COORD cursor{};
    const std::vector<std::wstring> lines = screen(cursor);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], toUtf16("HEX file saved:     " + dir / "pass.HEX" + "       1 lines"));
    EXPECT_EQ(lines[1], latin1(model::decodedText(frame)));
    // The prompt that follows starts a line of its own.
    EXPECT_EQ(cursor.X, 0);
    EXPECT_EQ(lines[2], L"");
}

} // namespace
} // namespace kisshex
