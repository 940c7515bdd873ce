#pragma once
// The launcher's window as assistive technology reads it from outside: the names its
// accessible objects give (MSAA through oleacc, which UI Automation's proxy reads too) and the
// live-region announcements its process raises.
//
// Threading: the calling thread; LiveRegionEvents delivers its events while that thread pumps
// messages.

#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace drive {

// The name of a window's client object (AccessibleObjectFromWindow, get_accName); nullopt
// when the window has no accessible object or it gives no name.
std::optional<std::string> AccessibleName(HWND h);

// Whether this system keeps names given by dynamic annotation (IAccPropServices) for a window
// of this process: Wine 8's oleacc answers E_NOTIMPL.
bool AnnotationsSupported();

// EVENT_OBJECT_LIVEREGIONCHANGED events raised by one process, counted per window (an
// out-of-context WinEvent hook, as a screen reader has). One at a time per process.
class LiveRegionEvents {
public:
    explicit LiveRegionEvents(DWORD pid);
    ~LiveRegionEvents();
    LiveRegionEvents(const LiveRegionEvents&) = delete;
    LiveRegionEvents& operator=(const LiveRegionEvents&) = delete;

    bool ok() const { return hook_ != nullptr; }
    // Pumps this thread's messages (the hook's events come through them) for `span`.
    void pumpFor(std::chrono::milliseconds span);
    int count(HWND h) const;
    int total() const;

private:
    static void CALLBACK onEvent(HWINEVENTHOOK, DWORD event, HWND h, LONG object, LONG child, DWORD, DWORD);
    HWINEVENTHOOK hook_ = nullptr;
    std::map<HWND, int> counts_;
};

}  // namespace drive
