#include "ui/widgets/accessibility.h"

#include <objbase.h>

#include <iterator>

#include "base/handles.h"

namespace ui::accessibility {
namespace {

// As oleacc.h gives them: MinGW defines them only in libuuid, whose one object brings some
// 3,600 GUIDs into the image with them.
constexpr CLSID kCLSIDAccPropServices = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr IID kIIDAccPropServices = {0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr MSAAPROPID kPropName = {0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};
constexpr MSAAPROPID kPropRole = {0xcb905ff2, 0x7bd1, 0x4c05, {0xb3, 0xc8, 0xe6, 0xc2, 0x41, 0x36, 0x4d, 0x70}};

IAccPropServices* gTestServices = nullptr;

// The annotations are kept by the system for the window handle, not by this object: one is
// made for each call (they are rare: a badge's change, the window's creation) and let go.
class Services {
public:
    Services() {
        if (gTestServices) {
            borrowed_ = gTestServices;
            return;
        }
        if (FAILED(CoCreateInstance(kCLSIDAccPropServices, nullptr, CLSCTX_INPROC_SERVER, kIIDAccPropServices,
                                    owned_.putVoid())))
            owned_.reset();
    }
    IAccPropServices* get() const { return borrowed_ ? borrowed_ : owned_.get(); }

private:
    IAccPropServices* borrowed_ = nullptr;
    base::ComPtr<IAccPropServices> owned_;
};

constexpr DWORD kClient = static_cast<DWORD>(OBJID_CLIENT);

bool setValue(HWND control, const MSAAPROPID& prop, long value) {
    Services s;
    if (!s.get() || !control)
        return false;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return SUCCEEDED(s.get()->SetHwndProp(control, kClient, CHILDID_SELF, prop, v));
}

}  // namespace

bool SetName(HWND control, const std::wstring& name) {
    Services s;
    return s.get() && control &&
           SUCCEEDED(s.get()->SetHwndPropStr(control, kClient, CHILDID_SELF, kPropName, name.c_str()));
}

bool SetRole(HWND control, long role) {
    return setValue(control, kPropRole, role);
}

bool SetPoliteLiveRegion(HWND control) {
    return setValue(control, kLiveSettingProperty, kLivePolite);
}

void AnnounceChange(HWND control) {
    if (control)
        NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, control, OBJID_CLIENT, CHILDID_SELF);
}

void ClearAnnotations(HWND control) {
    Services s;
    if (!s.get() || !control)
        return;
    const MSAAPROPID props[] = {kPropName, kPropRole, kLiveSettingProperty};
    s.get()->ClearHwndProps(control, kClient, CHILDID_SELF, props, static_cast<int>(std::size(props)));
}

void NameControl(HWND control, const std::wstring& name, long role) {
    if (!control)
        return;
    SetWindowTextW(control, name.c_str());
    (void)SetRole(control, role);
}

void UsePropServicesForTest(IAccPropServices* services) {
    gTestServices = services;
}

}  // namespace ui::accessibility
