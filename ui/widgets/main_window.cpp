#include "ui/widgets/main_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

#include "base/launcher_window.h"
#include "base/utf.h"
#include "ui/widgets/dark_caption.h"

namespace ui {

namespace {

constexpr const wchar_t* kMainClass = base::kLauncherWindowClass;
constexpr wchar_t kPanelClass[] = L"TavikDeskPanel";
constexpr wchar_t kImageClass[] = L"TavikDeskImageView";

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

bool (*gHighContrastQuery)() = nullptr;

bool highContrastOn() {
    if (gHighContrastQuery)
        return gHighContrastQuery();
    HIGHCONTRASTW hc{};
    hc.cbSize = sizeof(hc);
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(hc), &hc, 0) && (hc.dwFlags & HCF_HIGHCONTRASTON);
}

bool registerClasses(WNDPROC mainProc, WNDPROC panelProc, WNDPROC imageProc) {
    static bool done = false;
    if (done)
        return true;
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LINK_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.hInstance = instance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpfnWndProc = mainProc;
    wc.lpszClassName = kMainClass;
    if (!RegisterClassExW(&wc))
        return false;
    wc.lpfnWndProc = panelProc;
    wc.lpszClassName = kPanelClass;
    if (!RegisterClassExW(&wc))
        return false;
    wc.lpfnWndProc = imageProc;
    wc.lpszClassName = kImageClass;
    if (!RegisterClassExW(&wc))
        return false;
    done = true;
    return true;
}

}  // namespace

std::unique_ptr<MainWindow> MainWindow::Create(const std::string& title, const std::string& fontFamily, SIZE minSize,
                                               SIZE initialSize, std::string* error) {
    if (!registerClasses(&MainWindow::Proc, &Panel::Proc, &ImageView::Proc)) {
        if (error)
            *error = "RegisterClassExW failed";
        return nullptr;
    }
    std::unique_ptr<MainWindow> w(new MainWindow());
    w->fontFamily_ = fontFamily;
    w->minSize_ = minSize;
    MainWindow* self = w.get();
    w->loop_.setKeyboardStep([self](MSG& msg) { return self->translateKeyboard(msg); });
    HWND hwnd = CreateWindowExW(WS_EX_LAYOUTRTL | WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, kMainClass,
                                base::Widen(title).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                CW_USEDEFAULT, initialSize.cx, initialSize.cy, nullptr, nullptr, instance(), w.get());
    if (!hwnd) {
        if (error)
            *error = "CreateWindowExW failed: " + std::to_string(GetLastError());
        return nullptr;
    }
    w->systemColors_ = highContrastOn();
    // Sizes follow the monitor the window opened on.
    w->dpi_ = GetDpiForWindow(hwnd);
    if (w->dpi_ == 0)
        w->dpi_ = 96;
    if (w->dpi_ != 96) {
        RECT r;
        GetWindowRect(hwnd, &r);
        SetWindowPos(hwnd, nullptr, 0, 0, ScaleForDpi(initialSize.cx, w->dpi_), ScaleForDpi(initialSize.cy, w->dpi_),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return w;
}

MainWindow::~MainWindow() {
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

template <class T>
T* MainWindow::adopt(std::unique_ptr<T> w, HWND hwnd, Container* parent, SIZE minSize, SIZE maxSize, HAlign align) {
    if (!hwnd)
        return nullptr;
    T* raw = w.get();
    raw->attach(hwnd);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(raw->font())), FALSE);
    parent->box().add(raw, minSize, maxSize, align);
    widgets_.push_back(std::move(w));
    return raw;
}

Label* MainWindow::addLabel(Container* parent, const std::string& text, FontStyle font, COLORREF color, bool notify) {
    return makeLabel(parent, text, font, color, notify, false);
}

Label* MainWindow::addBadge(Container* parent, const std::string& text, FontStyle font, COLORREF color) {
    return makeLabel(parent, text, font, color, false, true);
}

Label* MainWindow::makeLabel(Container* parent, const std::string& text, FontStyle font, COLORREF color, bool notify,
                              bool dotted) {
    std::unique_ptr<Label> l(new Label(this, font, color, dotted));
    DWORD style = WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX | (notify ? SS_NOTIFY : 0);
    HWND h = CreateWindowExW(WS_EX_RTLREADING, L"STATIC", base::Widen(text).c_str(), style, 0, 0, 0, 0,
                             parent->containerHwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId_++)),
                             instance(), nullptr);
    if (h)
        Label::subclass(h);
    return adopt(std::move(l), h, parent, SIZE{0, 0}, SIZE{0, 0}, HAlign::Stretch);
}

TextBlock* MainWindow::addTextBlock(Container* parent, std::vector<TextLine> lines, int gap) {
    const std::wstring text = TextBlock::Joined(lines);
    std::unique_ptr<TextBlock> b(new TextBlock(this, std::move(lines), gap));
    HWND h = CreateWindowExW(WS_EX_RTLREADING, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX,
                             0, 0, 0, 0, parent->containerHwnd(),
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId_++)), instance(), nullptr);
    if (h)
        TextBlock::subclass(h);
    return adopt(std::move(b), h, parent, SIZE{0, 0}, SIZE{0, 0}, HAlign::Stretch);
}

Button* MainWindow::addButton(Container* parent, const std::string& text, FontStyle font, SIZE minSize, HAlign align,
                              bool ownerDrawn) {
    std::unique_ptr<Button> b(new Button(this, font, ownerDrawn));
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (ownerDrawn ? BS_OWNERDRAW : BS_PUSHBUTTON);
    HWND h = CreateWindowExW(WS_EX_RTLREADING, L"BUTTON", base::Widen(text).c_str(), style, 0, 0, 0, 0,
                             parent->containerHwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId_++)),
                             instance(), nullptr);
    return adopt(std::move(b), h, parent, minSize, SIZE{0, 0}, align);
}

Panel* MainWindow::addPanel(Container* parent, Margins margins, int spacing) {
    std::unique_ptr<Panel> p(new Panel(this));
    p->box_.margins = margins;
    p->box_.spacing = spacing;
    HWND h = CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0,
                             0, parent->containerHwnd(), nullptr, instance(), nullptr);
    return adopt(std::move(p), h, parent, SIZE{0, 0}, SIZE{0, 0}, HAlign::Stretch);
}

ImageView* MainWindow::addImageView(Container* parent, SIZE minSize, SIZE maxSize, COLORREF bg) {
    std::unique_ptr<ImageView> v(new ImageView(this, bg));
    HWND h = CreateWindowExW(0, kImageClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent->containerHwnd(),
                             nullptr, instance(), nullptr);
    return adopt(std::move(v), h, parent, minSize, maxSize, HAlign::Centre);
}

LinkLabel* MainWindow::addLink(Container* parent, std::vector<LinkItem> links, const std::string& sep,
                               FontStyle font) {
    std::wstring markup = LinkLabel::Markup(links, sep);
    std::unique_ptr<LinkLabel> l(new LinkLabel(this, font, std::move(links), sep));
    HWND h = CreateWindowExW(WS_EX_RTLREADING, WC_LINK, markup.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0,
                             0, parent->containerHwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId_++)),
                             instance(), nullptr);
    return adopt(std::move(l), h, parent, SIZE{0, 0}, SIZE{0, 0}, HAlign::Centre);
}

HFONT MainWindow::fontFor(const FontStyle& style) {
    auto key = std::make_pair(style.points, style.bold);
    auto it = fonts_.find(key);
    if (it != fonts_.end())
        return it->second.get();
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(style.points, static_cast<int>(dpi_), 72);
    lf.lfWeight = style.bold ? FW_BOLD : FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    // As the person set up font smoothing (ClearType or not), not forced.
    lf.lfQuality = DEFAULT_QUALITY;
    std::wstring face = base::Widen(fontFamily_);
    lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    HFONT f = CreateFontIndirectW(&lf);
    if (!f)
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    fonts_[key].reset(f);
    return f;
}

void MainWindow::applyFonts() {
    // New fonts first, then hand them out, then free the old ones the controls no longer use.
    auto old = std::move(fonts_);
    fonts_.clear();
    for (auto& w : widgets_)
        SendMessageW(w->hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(w->font())), FALSE);
}

void MainWindow::setIcons(HICON small, HICON big) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

void MainWindow::useDarkCaption() { (void)UseDarkCaption(hwnd_); }

void MainWindow::SetHighContrastQueryForTest(bool (*query)()) { gHighContrastQuery = query; }

void MainWindow::followSystemColors() {
    systemColors_ = highContrastOn();
    // Common controls hear of new colours only from their parent.
    for (auto& w : widgets_)
        SendMessageW(w->hwnd(), WM_SYSCOLORCHANGE, 0, 0);
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void MainWindow::show() {
    // Focus rectangles and access keys as the person chose: hidden until the keyboard is used,
    // where Windows is set so (a dialog box does this when it is created).
    SendMessageW(hwnd_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_INITIALIZE, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
    ShowWindow(hwnd_, SW_SHOW);
    if (IsIconic(hwnd_))
        ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
}

void MainWindow::hide() { ShowWindow(hwnd_, SW_HIDE); }

bool MainWindow::visible() const { return IsWindowVisible(hwnd_) != FALSE; }

void MainWindow::setMessageHandler(UINT msg, std::function<std::optional<LRESULT>(WPARAM, LPARAM)> fn) {
    handlers_[msg] = std::move(fn);
}

// Where the system asks before a move to another dpi: the client area scaled, in the frame of
// the new dpi. Without an answer Windows scales the whole window, frame included, which does
// not scale so; the rectangle it then suggests is the one the window wants, and a drag across
// the monitors' edge needs no change of size afterwards.
SIZE MainWindow::scaledSize(UINT newDpi) const {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), newDpi);
    const int from = static_cast<int>(dpi_ ? dpi_ : 96), to = static_cast<int>(newDpi);
    return SIZE{MulDiv(rc.right, to, from) + (frame.right - frame.left),
                MulDiv(rc.bottom, to, from) + (frame.bottom - frame.top)};
}

void MainWindow::onDpiChanged(UINT dpi, const RECT& suggested) {
    const UINT oldDpi = dpi_;
    dpi_ = dpi;
    scrollPos_ = MulDiv(scrollPos_, static_cast<int>(dpi_), static_cast<int>(oldDpi ? oldDpi : 96));
    applyFonts();
    RECT before;
    GetWindowRect(hwnd_, &before);
    SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (inSizeMove_) {
        // Mid-drag the rectangle is the system's, under the pointer: pulling the window into the
        // work area now would fight the drag and make it jump. It is fitted when the drag ends.
        fitAfterMove_ = true;
        RECT after;
        GetWindowRect(hwnd_, &after);
        // The new fonts need a layout even where the size stayed (no WM_SIZE then).
        const bool sameSize = after.right - after.left == before.right - before.left &&
                              after.bottom - after.top == before.bottom - before.top;
        if (sameSize)
            relayout();
    } else {
        fitContent();
    }
    if (onDpiChanged_)
        onDpiChanged_(dpi_);
}

LRESULT CALLBACK MainWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        auto* self = static_cast<MainWindow*>(cs->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(msg, wp, lp);
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
    auto h = handlers_.find(msg);
    if (h != handlers_.end() && h->second)
        if (auto r = h->second(wp, lp))
            return *r;
    if (auto r = handleChildMessage(msg, wp, lp))
        return *r;
    switch (msg) {
    case WM_SIZE:
        relayout();
        return 0;
    case WM_VSCROLL:
        onVScroll(LOWORD(wp));
        return 0;
    case WM_MOUSEWHEEL:
        onMouseWheel(GET_WHEEL_DELTA_WPARAM(wp));
        return 0;
    case WM_SETTINGCHANGE:
        // The taskbar moved, grew or hid: the same rules in the new work area.
        if (wp == SPI_SETWORKAREA)
            fitContent();
        if (wp == SPI_SETHIGHCONTRAST)
            followSystemColors();
        break;
    case WM_SYSCOLORCHANGE:
        followSystemColors();
        break;
    case WM_DISPLAYCHANGE:
        fitContent();
        break;
    case WM_ENTERSIZEMOVE:
        inSizeMove_ = true;
        break;
    case WM_EXITSIZEMOVE:
        inSizeMove_ = false;
        // The dpi changed on the way: now that the window has come to rest, fit it where it is.
        if (fitAfterMove_) {
            fitAfterMove_ = false;
            fitContent();
        }
        break;
    case WM_GETDPISCALEDSIZE:
        if (IsIconic(hwnd_) || IsZoomed(hwnd_))
            break;
        *reinterpret_cast<SIZE*>(lp) = scaledSize(static_cast<UINT>(wp));
        return TRUE;
    case WM_GETMINMAXINFO: {
        auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
        SIZE min = minimumSize();
        mmi->ptMinTrackSize.x = min.cx;
        mmi->ptMinTrackSize.y = min.cy;
        return 0;
    }
    case WM_DPICHANGED:
        onDpiChanged(HIWORD(wp), *reinterpret_cast<const RECT*>(lp));
        return 0;
    // The default handling puts the focus on the window itself, where Space and Enter do
    // nothing; and a second start activates the window from another process, so the focus is
    // set here, on activation, whoever showed the window.
    case WM_ACTIVATE:
        if (LOWORD(wp) == WA_INACTIVE) {
            // Not while the window is being hidden: it comes back with its first control.
            const HWND focus = GetFocus();
            if (IsWindowVisible(hwnd_) && focus && IsChild(hwnd_, focus))
                focusBeforeDeactivation_ = focus;
            break;
        }
        // Minimised, the window keeps the focus itself until it is restored; without a control
        // that takes the focus, so does the window.
        if (!HIWORD(wp) && focusControl())
            return 0;
        break;
    case WM_SETFOCUS:
        if (!IsIconic(hwnd_) && focusControl())
            return 0;
        break;
    case WM_SHOWWINDOW:
        // Shown again after it was hidden (lp is 0 for a ShowWindow call of its own).
        if (wp && lp == 0)
            focusBeforeDeactivation_ = nullptr;
        break;
    case WM_CLOSE:
        if (onClosing_ ? onClosing_() : true) {
            if (!onClosing_)
                hide();
            return 0;
        }
        break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace ui
