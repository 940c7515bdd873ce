#include "entry.h"

#include <windows.h>
#include <exdisp.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shobjidl.h>
#include <winternl.h>

#include <cwchar>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/full_access/elevated.h"
#include "platform/files.h"
#include "engine/full_access/full_access.h"
#include "engine/paths.h"
#include "engine/full_access/secure_dirs.h"
#include "engine/single_instance.h"
#include "ui/texts.h"

namespace launcher {
namespace {

std::optional<engine::FullAccessVerb> fullAccessVerb() {
    // A start without the switch does not load shell32 (and with it user32) this early.
    if (!wcsstr(GetCommandLineW(), L"--full-access"))
        return std::nullopt;
    int argc = 0;
    base::UniqueLocalMem argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    if (!argv || argc < 1)
        return std::nullopt;
    return engine::ParseFullAccessArgs(argc - 1, static_cast<wchar_t**>(argv.get()) + 1);
}

// Spelt out: MinGW's __uuidof is not available for every one of them.
constexpr GUID kClsidShellWindows = {0x9ba05972, 0xf6a8, 0x11cf, {0xa4, 0x42, 0x00, 0xa0, 0xc9, 0x0a, 0x8f, 0x39}};
constexpr GUID kIidShellWindows = {0x85cb6900, 0x4d95, 0x11cf, {0x96, 0x0c, 0x00, 0x80, 0xc7, 0xf4, 0xee, 0x85}};
constexpr GUID kIidServiceProvider = {0x6d5140c1, 0x7436, 0x11ce, {0x80, 0x34, 0x00, 0xaa, 0x00, 0x60, 0x09, 0xfa}};
constexpr GUID kSidTopLevelBrowser = {0x4c96be40, 0x915c, 0x11cf, {0x99, 0xd3, 0x00, 0xaa, 0x00, 0x4a, 0xe8, 0x37}};
constexpr GUID kIidShellBrowser = {0x000214e2, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidDispatch = {0x00020400, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidShellFolderViewDual = {0xe7a1af80, 0x4d96, 0x11cf, {0x96, 0x0c, 0x00, 0x80, 0xc7, 0xf4, 0xee, 0x85}};
constexpr GUID kIidShellDispatch2 = {0xa4c6892c, 0x3ba9, 0x11d2, {0x9d, 0xea, 0x00, 0xc0, 0x4f, 0xb1, 0x61, 0x62}};

// A COM interface pointer with one owner.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p_)
            p_->Release();
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    void** put() { return reinterpret_cast<void**>(&p_); }
    T** putTyped() { return &p_; }

private:
    T* p_ = nullptr;
};

struct ComScope {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~ComScope() {
        if (SUCCEEDED(hr))
            CoUninitialize();
    }
};

struct Bstr {
    BSTR s;
    explicit Bstr(const std::wstring& w) : s(SysAllocStringLen(w.data(), static_cast<UINT>(w.size()))) {}
    ~Bstr() { SysFreeString(s); }
};

base::Error comError(HRESULT hr, const char* step) {
    return base::Error::WithCode(static_cast<DWORD>(HRESULT_CODE(hr)) ? static_cast<DWORD>(HRESULT_CODE(hr))
                                                                        : static_cast<DWORD>(ERROR_GEN_FAILURE),
                                 std::string("hand the start back to the shell: ") + step);
}

// Whether the process behind the desktop's shell window holds an elevated token itself (a shell
// restarted from an elevated program): handing back to it would start the launcher elevated again,
// and again. Not under Wine, whose every token reads as elevated.
bool shellRunsElevated() {
    if (engine::runningUnderWine())
        return false;
    DWORD pid = 0;
    HWND shell = GetShellWindow();
    if (!shell || !GetWindowThreadProcessId(shell, &pid) || pid == 0)
        return false;
    base::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    HANDLE token = nullptr;
    if (!process || !OpenProcessToken(process.get(), TOKEN_QUERY, &token))
        return false;
    base::UniqueHandle owned(token);
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD got = 0;
    return GetTokenInformation(token, TokenElevationType, &type, sizeof type, &got) && type == TokenElevationTypeFull;
}

void tellWhyInTheWindowsPlace(const base::Error&) {
    const std::wstring text = base::Widen(ui::texts::kElevatedStartRefused);
    const std::wstring title = base::Widen(ui::texts::kWindowTitle);
    MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION | MB_RTLREADING | MB_RIGHT);
}

}  // namespace

void RestrictDllSearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

void WriteFailureRecord(const base::Error& error) {
    // No fallback to USERPROFILE here, unlike RootDir.
    std::string dir = platform::JoinPath({platform::Getenv("LOCALAPPDATA"), "TavikDesk"});
    (void)platform::MkdirAll(dir);
    (void)platform::WriteWholeFile(platform::JoinPath({dir, "last-error.txt"}), error.message());
}

bool StartedWithElevatedToken() {
    if (engine::runningUnderWine())
        return false;
    using OpenTokenFn = NTSTATUS(NTAPI*)(HANDLE, ACCESS_MASK, PHANDLE);
    using QueryTokenFn = NTSTATUS(NTAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    using CloseFn = NTSTATUS(NTAPI*)(HANDLE);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return false;
    auto open = reinterpret_cast<OpenTokenFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtOpenProcessToken")));
    auto query =
        reinterpret_cast<QueryTokenFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationToken")));
    auto close = reinterpret_cast<CloseFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtClose")));
    HANDLE token = nullptr;
    if (!open || !query || !close || open(GetCurrentProcess(), TOKEN_QUERY, &token) < 0)
        return false;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    ULONG got = 0;
    NTSTATUS st = query(token, TokenElevationType, &type, sizeof type, &got);
    close(token);
    // Default: no split token (UAC off, a standard user, the built-in Administrator), where the
    // user's own shell holds this very token and there is nothing to hand back to.
    return st >= 0 && type == TokenElevationTypeFull;
}

base::Error HandStartBackToShell() {
    // The documented way from an elevated process to one of the signed-in user: the desktop's
    // shell view, reached through the shell windows, starts it as the shell itself (Explorer, as
    // that user, unelevated) would.
    const std::string exe = platform::ExePath();
    if (exe.empty())
        return base::Error::WithCode(ERROR_FILE_NOT_FOUND, "hand the start back to the shell: no path of our own");
    if (shellRunsElevated())
        return base::Error::WithCode(ERROR_NOT_SUPPORTED, "hand the start back to the shell: it runs elevated too");
    ComScope com;
    if (FAILED(com.hr))
        return comError(com.hr, "COM");
    ComPtr<IShellWindows> windows;
    HRESULT hr = CoCreateInstance(kClsidShellWindows, nullptr, CLSCTX_LOCAL_SERVER, kIidShellWindows, windows.put());
    if (FAILED(hr))
        return comError(hr, "no shell windows");
    VARIANT location{};
    location.vt = VT_I4;
    location.lVal = 0;  // CSIDL_DESKTOP
    VARIANT empty{};
    VariantInit(&empty);
    long hwnd = 0;
    ComPtr<IDispatch> desktop;
    hr = windows->FindWindowSW(&location, &empty, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, desktop.putTyped());
    if (hr != S_OK || !desktop.get())
        return comError(FAILED(hr) ? hr : E_FAIL, "no desktop window");
    ComPtr<IServiceProvider> provider;
    if (FAILED(hr = desktop->QueryInterface(kIidServiceProvider, provider.put())))
        return comError(hr, "the desktop serves nothing");
    ComPtr<IShellBrowser> browser;
    if (FAILED(hr = provider->QueryService(kSidTopLevelBrowser, kIidShellBrowser, browser.put())))
        return comError(hr, "no desktop browser");
    ComPtr<IShellView> view;
    if (FAILED(hr = browser->QueryActiveShellView(view.putTyped())))
        return comError(hr, "no desktop view");
    ComPtr<IDispatch> background;
    if (FAILED(hr = view->GetItemObject(SVGIO_BACKGROUND, kIidDispatch, background.put())))
        return comError(hr, "no view object");
    ComPtr<IShellFolderViewDual> dual;
    if (FAILED(hr = background->QueryInterface(kIidShellFolderViewDual, dual.put())))
        return comError(hr, "no folder view");
    ComPtr<IDispatch> application;
    if (FAILED(hr = dual->get_Application(application.putTyped())))
        return comError(hr, "no shell application");
    ComPtr<IShellDispatch2> shell;
    if (FAILED(hr = application->QueryInterface(kIidShellDispatch2, shell.put())))
        return comError(hr, "no ShellExecute");
    Bstr file(base::Widen(exe));
    Bstr dir(base::Widen(platform::DirName(exe)));
    VARIANT args{};
    VariantInit(&args);  // none: the launcher reads no command line
    VARIANT directory{};
    directory.vt = VT_BSTR;
    directory.bstrVal = dir.s;
    VARIANT operation{};
    VariantInit(&operation);  // the default verb
    VARIANT show{};
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    if (FAILED(hr = shell->ShellExecute(file.s, args, directory, operation, show)))
        return comError(hr, "ShellExecute");
    return base::NoError();
}

int RunLauncher(const std::function<base::Error()>& run, const ElevatedStart& elevated) {
    RestrictDllSearch();
    // The elevated full-access run: no window, tray or fonts, and never the single-instance rule,
    // which would hand its work over to the very launcher that asked for it.
    if (auto verb = fullAccessVerb())
        return static_cast<int>(engine::RunFullAccess(*verb));
    // Before the single-instance mutex: made with this token, it would keep the user's own
    // launcher from opening it.
    if (elevated.isElevated ? elevated.isElevated() : StartedWithElevatedToken()) {
        base::Error err = elevated.handBack ? elevated.handBack() : HandStartBackToShell();
        if (!err)
            return 0;
        if (elevated.refuse)
            elevated.refuse(err);
        else
            tellWhyInTheWindowsPlace(err);
        return 1;
    }
    if (!engine::EnsureSingleInstance())
        return 0;
    base::Error err = run();
    if (err) {
        WriteFailureRecord(err);
        return 1;
    }
    return 0;
}

}  // namespace launcher
