#include "ui/widgets/dark_caption.h"

#include <dwmapi.h>

#include <initializer_list>

namespace ui {

DWORD UseDarkCaption(HWND hwnd, SetWindowAttributeFn set) {
    if (!set)
        set = &DwmSetWindowAttribute;
    const BOOL on = TRUE;
    // A build that does not know the attribute answers E_INVALIDARG.
    for (DWORD attribute : {kDwmDarkCaption, kDwmDarkCaptionBefore2004})
        if (SUCCEEDED(set(hwnd, attribute, &on, sizeof(on))))
            return attribute;
    return 0;
}

}  // namespace ui
