// The yardstick: the smallest ordinary Win32 program with one window. It registers a class with
// the usual background brush, creates the window, shows it and paints it at once (ShowWindow,
// UpdateWindow), then runs its message loop; it draws no text. It records when it reached each
// step as the benchmark's other programs do (marks.h), without the C++ library, which it would
// otherwise not load.
#include <windows.h>

namespace {

struct Entry {
    const char* step;
    LONGLONG ticks;
};
Entry gMarks[8];
int gCount = 0;

void mark(const char* step) {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    if (gCount < 8)
        gMarks[gCount++] = {step, t.QuadPart};
}

void writeMarks() {
    wchar_t path[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"TAVIK_BENCH_MARKS", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    char line[128];
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    DWORD written = 0;
    int len = wsprintfA(line, "frequency\t%I64d\n", f.QuadPart);
    WriteFile(h, line, static_cast<DWORD>(len), &written, nullptr);
    for (int i = 0; i < gCount; ++i) {
        len = wsprintfA(line, "%s\t%I64d\n", gMarks[i].step, gMarks[i].ticks);
        WriteFile(h, line, static_cast<DWORD>(len), &written, nullptr);
    }
    CloseHandle(h);
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int show) {
    mark("main");
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_DESTROY)
            PostQuitMessage(0);
        return DefWindowProcW(h, m, w, l);
    };
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"BenchMinimalWindow";
    RegisterClassW(&wc);
    mark("class registered");
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"minimal", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                440, 620, nullptr, nullptr, inst, nullptr);
    if (!hwnd)
        return 1;
    mark("window created");
    ShowWindow(hwnd, show);
    mark("shown");
    UpdateWindow(hwnd);
    mark("painted");
    writeMarks();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
