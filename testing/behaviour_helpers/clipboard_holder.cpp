// Another program on the clipboard, for the copy tests. With a window of its own (only an open
// with a real window locks other programs out under Wine):
//   clipboard_holder <ready event> hold <ms>   opens the clipboard, signals, keeps it open <ms>
//   clipboard_holder <ready event> rich <ms>   puts plain text and an "HTML Format" entry on
//                                               it, signals, and stays alive <ms> (its data
//                                               vanishes when it exits)
// The ready event is a named event the test created. The window's messages are pumped all the
// time: emptying the clipboard sends its owner WM_DESTROYCLIPBOARD and waits for the answer.

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void pumpFor(DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= ms)
            return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
}

bool putGlobal(UINT format, const void* data, size_t bytes) {
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!mem)
        return false;
    memcpy(GlobalLock(mem), data, bytes);
    GlobalUnlock(mem);
    if (!SetClipboardData(format, mem)) {
        GlobalFree(mem);
        return false;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4)
        return 2;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    std::wstring mode = argv[2];
    DWORD ms = DWORD(_wtoi(argv[3]));
    HWND window = CreateWindowExW(0, L"STATIC", L"clipboard holder", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!ready || !window)
        return 3;
    bool opened = false;
    for (int i = 0; i < 100 && !(opened = OpenClipboard(window)); ++i)
        Sleep(20);
    if (!opened)
        return 4;
    if (mode == L"hold") {
        SetEvent(ready);
        pumpFor(ms);
        CloseClipboard();
    } else if (mode == L"rich") {
        EmptyClipboard();
        const wchar_t text[] = L"old text";
        const char html[] = "Version:0.9\r\nStartHTML:0\r\n<html><body>old rich</body></html>";
        bool ok = putGlobal(CF_UNICODETEXT, text, sizeof text) &&
                  putGlobal(RegisterClipboardFormatW(L"HTML Format"), html, sizeof html);
        CloseClipboard();
        if (!ok)
            return 5;
        SetEvent(ready);
        pumpFor(ms);
    } else {
        return 2;
    }
    DestroyWindow(window);
    return 0;
}
