#include "Unit3.h"

#include <string>

#include "branding.h"

namespace kisshex::win32 {

namespace {

constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_TOOLWINDOW;

} // namespace

TForm3::TForm3() {
    scale_ = designScale();
    font_ = designFont(L"MS Sans Serif", scaled(11));
    arial_ = designFont(L"Arial", scaled(11));
    RECT outer{0, 0, scaled(591), scaled(170)};
    AdjustWindowRectEx(&outer, kStyle, FALSE, kExStyle);
    create(L"TForm3", L" Help", kStyle, kExStyle, outer.right - outer.left,
           outer.bottom - outer.top);
    // A vertical scroll bar only, so long lines wrap at the box's width.
    Memo1 = control(
        handle(), L"EDIT", L"Memo1",
        WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
        WS_EX_CLIENTEDGE, 1, scaled(8), scaled(8), scaled(569), scaled(145), arial_.font);
}

void TForm3::FormShow() {
    // 8-bit text of the Windows Latin-1 code page: "é" is U+00E9.
    const std::wstring lines[] = {
        L"",
        L"   Converte arquivos .kss (do AGWonlineKissplus do Velmar) ",
        L"   ou arquivos  .txt (do kiss2hex de Ostrid)",
        L"   em arquivos .hex para upload no sevidor do Tavilo.",
        L"",
        L"",
        L"   Obs. : este \u00E9 um programa experimental." + std::wstring(17, L' ') +
            std::wstring(ui::kHelpSignOff,
                         ui::kHelpSignOff + std::char_traits<char>::length(ui::kHelpSignOff)),
        L"",
    };
    std::wstring text;
    for (const std::wstring& line : lines) {
        if (&line != &lines[0])
            text += L"\r\n";
        text += line;
    }
    SetWindowTextW(Memo1, text.c_str());
}

} // namespace kisshex::win32
