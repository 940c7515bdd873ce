#pragma once
// An image view: a bitmap scaled to fit, centred on a solid background.
//
// Threading: UI thread only.

#include <windows.h>

#include <functional>

#include "base/handles.h"
#include "ui/widgets/widget.h"

namespace ui {

// Shows a bitmap scaled to fit (aspect kept), centred on a solid background.
class ImageView : public Widget {
public:
    // A source decodes the image for a given largest edge in pixels; the view asks it, when it
    // paints, for the edge it shows and again whenever that grows.
    using Source = std::function<base::UniqueHBitmap(int maxEdge)>;
    void setSource(Source source);
    HBITMAP bitmap() const { return bmp_.get(); }
    int preferredWidth(UINT dpi) override;
    int heightForWidth(int width, UINT dpi) override;

private:
    friend class MainWindow;
    ImageView(WidgetHost* host, COLORREF bg) : Widget(host, FontStyle{}), bg_(bg) {}
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    void paint(HDC hdc);
    COLORREF bg_;
    base::UniqueHBitmap bmp_;
    Source source_;
    int sourceEdge_ = 0;  // the edge last asked of the source
};

}  // namespace ui
