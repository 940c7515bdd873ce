#pragma once
// What assistive technology reads for a control where its window text is not what should be
// said: names, roles and live regions through dynamic annotation (oleacc's IAccPropServices;
// UI Automation's proxy for Win32 controls reads the annotations too, so Narrator does), and
// the event that has a live region read. Best effort throughout: a system that keeps no
// annotations (Wine 8's oleacc answers E_NOTIMPL) reads the window text as before.
//
// Threading: UI thread only (the annotation service is an apartment-threaded COM object; COM
// must be initialised on the thread, as Run does).

#include <windows.h>

#include <oleacc.h>

#include <string>

namespace ui::accessibility {

// UI Automation's LiveSetting property and its Polite value (UIAutomationClient.h), which
// MinGW's headers lack.
inline constexpr GUID kLiveSettingProperty = {0xc12bcd8e,
                                              0x2a8e,
                                              0x4950,
                                              {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
inline constexpr long kLivePolite = 1;

// The name read for a control in place of its window text (PROPID_ACC_NAME).
bool SetName(HWND control, const std::wstring& name);
// The role read for a control (PROPID_ACC_ROLE, a ROLE_SYSTEM_* value).
bool SetRole(HWND control, long role);
// Makes a control a polite live region: a reader reads its changes when it is done speaking.
bool SetPoliteLiveRegion(HWND control);
// Tells readers that a live region changed (EVENT_OBJECT_LIVEREGIONCHANGED).
void AnnounceChange(HWND control);
// Takes every annotation off a control, before it goes (they are kept for the window handle).
void ClearAnnotations(HWND control);

// A control that draws no text of its own (a picture, a card) named through its window text,
// which every system's default accessible object reads, and given its role.
void NameControl(HWND control, const std::wstring& name, long role);

// Tests: the annotation service to use in place of oleacc's (not owned; null for oleacc's).
void UsePropServicesForTest(IAccPropServices* services);

}  // namespace ui::accessibility
