// shortcut.exe LINK: a shortcut as the shell reads it, one line each: "target PATH",
// "arguments TEXT" and "folder PATH", the folder it starts in.

#include <windows.h>

#include <shlobj.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: shortcut LINK\n", stderr);
        return 2;
    }
    CoInitialize(nullptr);
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    int status = 1;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(argv[1], STGM_READ))) {
        wchar_t text[4096];
        link->GetPath(text, 4096, nullptr, SLGP_RAWPATH);
        std::printf("target %ls\n", text);
        link->GetArguments(text, 4096);
        std::printf("arguments %ls\n", text);
        link->GetWorkingDirectory(text, 4096);
        std::printf("folder %ls\n", text);
        status = 0;
    } else {
        std::fprintf(stderr, "shortcut: cannot read %ls\n", argv[1]);
    }
    if (file)
        file->Release();
    if (link)
        link->Release();
    CoUninitialize();
    return status;
}
