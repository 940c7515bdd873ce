/*
 * Looks at windows as assistive technology does: it reads their accessible names, tries whether
 * names can be annotated, and counts live region events. The first two set up COM for the length
 * of one call. The counting needs the thread that made the LiveRegionEvents to run pumpFor, since
 * events reach it only through its message loop; count and total then read what has arrived.
 */
#include "drive/accessible.h"

#include <oleacc.h>

#include <thread>

#include "base/handles.h"
#include "base/utf.h"

namespace drive {
namespace {

// MinGW declares no __uuidof for it.
constexpr IID kIIDAccPropServices = {0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};

// COM for the calling thread while it lives; the thread may have it already.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        // S_FALSE, for a thread that already has COM in this mode, is a success and needs its own
        // CoUninitialize; a failed call must not be balanced.
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

// The hook's callback gets no user pointer, so it finds its object here.
LiveRegionEvents* gActive = nullptr;

}  // namespace

std::optional<std::string> AccessibleName(HWND h) {
    // Declared first so that it is destroyed last, after the interface pointer below.
    ComScope com;
    base::ComPtr<IAccessible> acc;
    if (FAILED(AccessibleObjectFromWindow(h, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible), acc.putVoid())) ||
        !acc)
        return std::nullopt;
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    if (acc->get_accName(self, &name) != S_OK || !name)
        return std::nullopt;
    std::string out = base::Narrow(std::wstring(name, SysStringLen(name)));
    SysFreeString(name);
    return out;
}

bool AnnotationsSupported() {
    ComScope com;
    base::ComPtr<IAccPropServices> services;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, kIIDAccPropServices,
                                services.putVoid())))
        return false;
    base::UniqueHwnd probe(
        CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
    if (!probe)
        return false;
    // Sets a name on a hidden window of its own, because creating the service does not prove that
    // annotating works.
    const HRESULT hr = services->SetHwndPropStr(probe.get(), static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                                PROPID_ACC_NAME, L"probe");
    if (SUCCEEDED(hr))
        services->ClearHwndProps(probe.get(), static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, &PROPID_ACC_NAME, 1);
    return SUCCEEDED(hr);
}

LiveRegionEvents::LiveRegionEvents(DWORD pid) {
    // With another instance active this one gets no hook, and its counts stay at zero.
    if (gActive)
        return;
    hook_ = SetWinEventHook(EVENT_OBJECT_LIVEREGIONCHANGED, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr, &onEvent, pid, 0,
                            WINEVENT_OUTOFCONTEXT);
    if (hook_)
        gActive = this;
}

LiveRegionEvents::~LiveRegionEvents() {
    if (hook_) {
        UnhookWinEvent(hook_);
        gActive = nullptr;
    }
}

void CALLBACK LiveRegionEvents::onEvent(HWINEVENTHOOK, DWORD event, HWND h, LONG object, LONG child, DWORD, DWORD) {
    if (gActive && event == EVENT_OBJECT_LIVEREGIONCHANGED && object == OBJID_CLIENT && child == CHILDID_SELF)
        ++gActive->counts_[h];
}

// Makes at least one pass, even for a zero span. Each wait ends after 20 ms at the latest, so the
// deadline is checked without any messages coming.
void LiveRegionEvents::pumpFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    } while (std::chrono::steady_clock::now() < end);
}

int LiveRegionEvents::count(HWND h) const {
    auto it = counts_.find(h);
    return it == counts_.end() ? 0 : it->second;
}

int LiveRegionEvents::total() const {
    int n = 0;
    for (const auto& [h, c] : counts_)
        n += c;
    return n;
}

}  // namespace drive
