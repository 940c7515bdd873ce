// The launcher's own window tree and nothing of its work: the reference the launcher is timed
// against. It builds the tree the traced launcher described at its first paint (window_tree.h,
// the file named in TAVIK_BENCH_TREE): the font files registered for the process as the
// launcher registers its copies, the common controls (version 6, through the launcher's own
// manifest), the top-level window at its place, every child with its class, styles, id, place,
// text and font. Windows of classes the system does not have (the launcher's own) are plain
// fills of the colour they showed; labels take their parent's fill, an owner-drawn button is a
// fill and its text. It records its steps as the minimal window does (marks.h).
// For the benchmark's memory by piece, TAVIK_BENCH_EXTRA names, after the first paint, more of
// the launcher's work to take on: DLLs to load ("shell32.dll"), "com" (COM initialised on this
// thread), "thread" (a second thread that waits), "thread-small" (the same with a 64 KB stack
// reservation), "thread-ended" (a thread that ran and ended), "unprotect" (a DPAPI round trip).
#include <windows.h>
#include <commctrl.h>

#include <wincrypt.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "testing/bench_startup/marks.h"
#include "testing/bench_startup/window_tree.h"

namespace {

constexpr COLORREF kTextColor = RGB(0xF0, 0xF2, 0xFA);

std::map<HWND, HBRUSH> gFills;

HBRUSH fillOf(HWND h) {
    auto it = gFills.find(h);
    return it != gFills.end() ? it->second : static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
}

LRESULT CALLBACK fillProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_ERASEBKGND: {
        RECT rc;
        GetClientRect(h, &rc);
        FillRect(reinterpret_cast<HDC>(w), &rc, fillOf(h));
        return 1;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        HWND child = reinterpret_cast<HWND>(l);
        LOGBRUSH lb{};
        GetObjectW(fillOf(child), sizeof lb, &lb);
        SetTextColor(reinterpret_cast<HDC>(w), kTextColor);
        SetBkColor(reinterpret_cast<HDC>(w), lb.lbColor);
        return reinterpret_cast<LRESULT>(fillOf(child));
    }
    case WM_DRAWITEM: {
        const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(l);
        FillRect(dis->hDC, &dis->rcItem, fillOf(dis->hwndItem));
        wchar_t text[256] = {};
        GetWindowTextW(dis->hwndItem, text, 256);
        HGDIOBJ old = SelectObject(dis->hDC, reinterpret_cast<HFONT>(SendMessageW(dis->hwndItem, WM_GETFONT, 0, 0)));
        SetBkMode(dis->hDC, TRANSPARENT);
        RECT rc = dis->rcItem;
        DrawTextW(dis->hDC, text, -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dis->hDC, old);
        return TRUE;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_DESTROY:
        if (!GetParent(h))
            PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

void takeOnExtras() {
    wchar_t buf[1024];
    const DWORD n = GetEnvironmentVariableW(L"TAVIK_BENCH_EXTRA", buf, 1024);
    if (n == 0 || n >= 1024)
        return;
    std::wstring list = buf;
    for (size_t from = 0; from < list.size();) {
        size_t end = list.find(L',', from);
        if (end == std::wstring::npos)
            end = list.size();
        const std::wstring item = list.substr(from, end - from);
        from = end + 1;
        if (item == L"com") {
            using Init = HRESULT(WINAPI*)(void*, DWORD);
            if (HMODULE ole = LoadLibraryW(L"ole32.dll"))
                if (auto init = reinterpret_cast<Init>(reinterpret_cast<void*>(GetProcAddress(ole, "CoInitializeEx"))))
                    init(nullptr, 0x2 /* COINIT_APARTMENTTHREADED */);
        } else if (item == L"thread") {
            CloseHandle(CreateThread(nullptr, 0, [](void*) -> DWORD { Sleep(INFINITE); return 0; }, nullptr, 0, nullptr));
        } else if (item == L"thread-small") {
            // A 64 KB reservation, as a small-stack thread would ask.
            CloseHandle(CreateThread(nullptr, 64 * 1024, [](void*) -> DWORD { Sleep(INFINITE); return 0; }, nullptr,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
        } else if (item == L"thread-ended") {
            // A thread that has run and ended, as the launcher's start-up task did.
            HANDLE t = CreateThread(nullptr, 0, [](void*) -> DWORD { return 0; }, nullptr, 0, nullptr);
            if (t) {
                WaitForSingleObject(t, INFINITE);
                CloseHandle(t);
            }
        } else if (item == L"unprotect") {
            using Protect = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, void*, void*, DWORD, DATA_BLOB*);
            HMODULE crypt = LoadLibraryW(L"crypt32.dll");
            auto protect = crypt ? reinterpret_cast<Protect>(reinterpret_cast<void*>(GetProcAddress(crypt, "CryptProtectData"))) : nullptr;
            auto unprotect = crypt ? reinterpret_cast<Protect>(reinterpret_cast<void*>(GetProcAddress(crypt, "CryptUnprotectData"))) : nullptr;
            BYTE secret[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
            DATA_BLOB in{sizeof secret, secret}, sealed{}, opened{};
            if (protect && unprotect && protect(&in, L"", nullptr, nullptr, nullptr, 0, &sealed)) {
                if (unprotect(&sealed, nullptr, nullptr, nullptr, nullptr, 0, &opened))
                    LocalFree(opened.pbData);
                LocalFree(sealed.pbData);
            }
        } else if (!item.empty()) {
            LoadLibraryW(item.c_str());
        }
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int) {
    bench::Mark("main");
    wchar_t path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"TAVIK_BENCH_TREE", path, MAX_PATH);
    bench::Tree tree;
    if (n == 0 || n >= MAX_PATH || !bench::ReadTreeFile(path, &tree))
        return 2;
    bench::Mark("description read");
    for (const auto& f : tree.fonts)
        AddFontResourceExW(f.c_str(), FR_PRIVATE, nullptr);
    bench::Mark("fonts");
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LINK_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    bench::Mark("common controls");

    std::map<std::tuple<LONG, LONG, std::wstring>, HFONT> fonts;
    std::vector<HWND> parents;  // parents[d]: the last window made at depth d
    for (const bench::TreeNode& node : tree.nodes) {
        WNDCLASSEXW known{};
        known.cbSize = sizeof known;
        if (!GetClassInfoExW(inst, node.cls.c_str(), &known) && !GetClassInfoExW(nullptr, node.cls.c_str(), &known)) {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.style = node.classStyle;
            wc.lpfnWndProc = fillProc;
            wc.hInstance = inst;
            wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
            wc.lpszClassName = node.cls.c_str();
            if (!RegisterClassExW(&wc))
                return 3;
        }
        const RECT& r = node.rect;
        const bool top = node.depth == 0;
        HWND parent = top ? nullptr : parents[static_cast<size_t>(node.depth - 1)];
        HWND h = CreateWindowExW(node.exStyle, node.cls.c_str(), node.text.c_str(),
                                 top ? node.style & ~WS_VISIBLE : node.style, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, parent,
                                 top ? nullptr : reinterpret_cast<HMENU>(static_cast<INT_PTR>(node.id)), inst, nullptr);
        if (!h)
            return 4;
        if (top)
            bench::Mark("window created");
        parents.resize(static_cast<size_t>(node.depth));
        parents.push_back(h);
        gFills[h] = CreateSolidBrush(node.fill == CLR_INVALID ? RGB(0, 0, 0) : node.fill);
        if (node.fontHeight) {
            HFONT& f = fonts[{node.fontHeight, node.fontWeight, node.fontFace}];
            if (!f) {
                LOGFONTW lf{};
                lf.lfHeight = node.fontHeight;
                lf.lfWeight = node.fontWeight;
                lf.lfCharSet = DEFAULT_CHARSET;
                lstrcpynW(lf.lfFaceName, node.fontFace.c_str(), LF_FACESIZE);
                f = CreateFontIndirectW(&lf);
            }
            SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
        }
    }
    bench::Mark("controls created");
    HWND top = parents.front();
    ShowWindow(top, SW_SHOW);
    bench::Mark("shown");
    RedrawWindow(top, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    bench::Mark("painted");
    bench::WriteMarks();
    takeOnExtras();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
