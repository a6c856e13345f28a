// file_version.exe FILE...: what Explorer's properties show of each program: a line
// "FILEVERSION PRODUCTVERSION ICONS", the two version texts of its version information (or "-"
// where it has none) and how many icons it carries.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring versionText(const std::vector<char>& info, const wchar_t* name) {
    struct Translation {
        WORD language, codePage;
    }* translations = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &size) ||
        size < sizeof(Translation))
        return L"-";
    wchar_t path[128];
    std::swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language,
                  translations[0].codePage, name);
    wchar_t* text = nullptr;
    if (!VerQueryValueW(info.data(), path, reinterpret_cast<void**>(&text), &size) || size == 0)
        return L"-";
    return text;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        DWORD ignored = 0;
        std::vector<char> info(GetFileVersionInfoSizeW(argv[i], &ignored));
        std::wstring file = L"-", product = L"-";
        if (!info.empty() &&
            GetFileVersionInfoW(argv[i], 0, static_cast<DWORD>(info.size()), info.data())) {
            file = versionText(info, L"FileVersion");
            product = versionText(info, L"ProductVersion");
        }
        const UINT icons = ExtractIconExW(argv[i], -1, nullptr, nullptr, 0);
        std::printf("%ls %ls %u\n", file.c_str(), product.c_str(), icons);
    }
    return 0;
}
