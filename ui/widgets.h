#pragma once
// The window's widgets on plain Win32: labels (STATIC), push buttons, panels, an image view, a
// link label (SysLink) and the main window. Each widget is a C++ object owned by its MainWindow
// and reached from its HWND; containers (the main window and panels) answer their children's
// WM_COMMAND, WM_CTLCOLOR*, WM_DRAWITEM and WM_NOTIFY. Sizes are 96-DPI units unless a name
// says pixels; fonts are made per dpi from the window's font family.
//
// Threading: UI thread only.

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "ui/layout.h"

namespace ui {

class MainWindow;
class Container;

struct FontStyle {
    int points = 9;
    bool bold = false;
};

class Widget : public LayoutItem {
public:
    ~Widget() override = default;
    HWND hwnd() const { return hwnd_; }
    MainWindow* window() const { return window_; }

    void setText(const std::string& utf8);
    std::string text() const;
    const FontStyle& font() const { return font_; }
    void setEnabled(bool enabled);
    bool enabled() const;

    // LayoutItem: the text's size in the widget's font, plus padding().
    int preferredWidth(UINT dpi) override;
    int heightForWidth(int width, UINT dpi) override;
    void place(const RECT& r) override;

    // From the parent's window procedure; return true when handled.
    virtual bool onCommand(WORD code) { (void)code; return false; }
    virtual std::optional<LRESULT> onNotify(NMHDR* hdr) { (void)hdr; return std::nullopt; }
    virtual bool onDrawItem(const DRAWITEMSTRUCT& dis) { (void)dis; return false; }
    virtual COLORREF textColor() const { return RGB(0, 0, 0); }

    static Widget* fromHwnd(HWND hwnd);

protected:
    friend class MainWindow;
    Widget(MainWindow* window, FontStyle font) : window_(window), font_(font) {}
    void attach(HWND hwnd);
    // The text as measured (the link label measures its visible text, not its markup).
    virtual std::wstring measureText() const;
    virtual SIZE padding(UINT dpi) const { (void)dpi; return SIZE{0, 0}; }
    virtual UINT measureFlags() const { return DT_CENTER | DT_WORDBREAK; }
    // Whether a leading U+25CF is drawn as a circle rather than from the font (labels).
    virtual bool drawsDot() const { return false; }

    HWND hwnd_ = nullptr;
    MainWindow* window_ = nullptr;
    FontStyle font_;

private:
    struct MeasureCache {
        UINT dpi = 0;
        std::wstring text;
        int width = -1;
        int forWidth = -1;
        int height = -1;
    };
    MeasureCache cache_;
};

// A text that starts with U+25CF shows it as a filled circle in the text colour, whatever the
// font holds (the window text keeps the character).
class Label : public Widget {
public:
    // Takes effect at once: the label is redrawn.
    void setColor(COLORREF color);
    COLORREF color() const { return color_; }
    COLORREF textColor() const override { return color_; }
    // Left-button mouse-down on the label (STN_CLICKED, which Windows and Wine send on the press).
    void setOnMouseDown(std::function<void()> fn) { onMouseDown_ = std::move(fn); }
    bool onCommand(WORD code) override;

protected:
    bool drawsDot() const override { return true; }

private:
    friend class MainWindow;
    Label(MainWindow* w, FontStyle f, COLORREF c) : Widget(w, f), color_(c) {}
    COLORREF color_;
    std::function<void()> onMouseDown_;
};

class Button : public Widget {
public:
    void setOnClick(std::function<void()> fn) { onClick_ = std::move(fn); }
    // A solid background. Only an owner-drawn button paints it (a themed push button ignores
    // background brushes); false when the brush cannot be made.
    bool setBackground(COLORREF color);
    std::optional<COLORREF> background() const { return bgColor_; }
    bool ownerDrawn() const { return ownerDrawn_; }
    void click();
    bool onCommand(WORD code) override;
    bool onDrawItem(const DRAWITEMSTRUCT& dis) override;

protected:
    SIZE padding(UINT dpi) const override;
    UINT measureFlags() const override { return DT_CENTER | DT_SINGLELINE; }

private:
    friend class MainWindow;
    Button(MainWindow* w, FontStyle f, bool ownerDrawn) : Widget(w, f), ownerDrawn_(ownerDrawn) {}
    bool ownerDrawn_;
    std::optional<COLORREF> bgColor_;
    base::UniqueHBrush bgBrush_;
    std::function<void()> onClick_;
};

struct LinkItem {
    std::string text;
    std::string href;
};

class LinkLabel : public Widget {
public:
    // Activation of a link (click or Enter); called with its href.
    void setOnActivate(std::function<void(const std::string& href)> fn) { onActivate_ = std::move(fn); }
    std::optional<LRESULT> onNotify(NMHDR* hdr) override;
    const std::vector<LinkItem>& links() const { return links_; }
    // Index of the link that has the keyboard focus inside the control, -1 for none.
    int focusedLink() const;
    // The SysLink markup for links separated by sep.
    static std::wstring Markup(const std::vector<LinkItem>& links, const std::string& sep);

protected:
    std::wstring measureText() const override;
    UINT measureFlags() const override { return DT_CENTER | DT_SINGLELINE; }

private:
    friend class MainWindow;
    LinkLabel(MainWindow* w, FontStyle f, std::vector<LinkItem> links, std::string sep)
        : Widget(w, f), links_(std::move(links)), sep_(std::move(sep)) {}
    std::vector<LinkItem> links_;
    std::string sep_;
    std::function<void(const std::string&)> onActivate_;
};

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
    ImageView(MainWindow* w, COLORREF bg) : Widget(w, FontStyle{}), bg_(bg) {}
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    void paint(HDC hdc);
    COLORREF bg_;
    base::UniqueHBitmap bmp_;
    Source source_;
    int sourceEdge_ = 0;  // the edge last asked of the source
};

// Shared by the main window and panels: a solid background, a vertical box, and the
// children's notifications.
class Container {
public:
    virtual ~Container() = default;
    virtual HWND containerHwnd() const = 0;
    VBox& box() { return box_; }
    // Takes effect at once (the container and its children are redrawn).
    bool setBackground(COLORREF color);
    COLORREF backgroundColor() const { return bgColor_; }
    // Left-button mouse-down on the container's own surface (not on a child that takes it).
    void setOnMouseDown(std::function<void()> fn) { onMouseDown_ = std::move(fn); }

protected:
    std::optional<LRESULT> handleChildMessage(UINT msg, WPARAM wp, LPARAM lp);
    VBox box_;
    COLORREF bgColor_ = RGB(0, 0, 0);
    base::UniqueHBrush bgBrush_;
    std::function<void()> onMouseDown_;
};

class Panel : public Widget, public Container {
public:
    HWND containerHwnd() const override { return hwnd_; }
    int preferredWidth(UINT dpi) override;
    int heightForWidth(int width, UINT dpi) override;
    void place(const RECT& r) override;

private:
    friend class MainWindow;
    Panel(MainWindow* w) : Widget(w, FontStyle{}) {}
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
};

class MainWindow : public Container {
public:
    // Registers the window classes and creates the (hidden) top-level window, mirrored
    // right-to-left. minSize and initialSize are 96-DPI units of the whole window.
    static std::unique_ptr<MainWindow> Create(const std::string& title, const std::string& fontFamily,
                                              SIZE minSize, SIZE initialSize, std::string* error);
    ~MainWindow() override;

    HWND hwnd() const { return hwnd_; }
    HWND containerHwnd() const override { return hwnd_; }
    UINT dpi() const { return dpi_; }

    // Children; parent is this window or one of its panels. Each is appended to the parent's
    // box with the given constraints (96-DPI units).
    Label* addLabel(Container* parent, const std::string& text, FontStyle font, COLORREF color,
                    bool notify = false);
    Button* addButton(Container* parent, const std::string& text, FontStyle font, SIZE minSize,
                      HAlign align, bool ownerDrawn = false);
    Panel* addPanel(Container* parent, Margins margins, int spacing);
    ImageView* addImageView(Container* parent, SIZE minSize, SIZE maxSize, COLORREF bg);
    LinkLabel* addLink(Container* parent, std::vector<LinkItem> links, const std::string& sep, FontStyle font);
    void addStretch(Container* parent) { parent->box().addStretch(); }

    void setIcon(HICON icon);
    void show();
    void hide();
    bool visible() const;
    void relayout();
    // The content from the top through `last` (an entry of the window's own box) is what the
    // window shows unscrolled at its smallest: where the work area cannot hold all the content,
    // the window may be made as small as that, and the rest scrolls.
    void setKeepInView(const LayoutItem* last) { keepInView_ = last; }
    // The smallest window size in pixels: the minimum given to Create, or more when the
    // content needs it, but never more than the work area of the window's monitor; where that
    // cannot hold all the content, only down to what setKeepInView names.
    SIZE minimumSize();
    // Grows the window to show all the content as far as the work area allows, keeps it inside
    // the work area, and lays it out; content taller than the window scrolls. A window it grew
    // gives the height back when the content needs less, down to where it was, unless the user
    // has resized it since.
    void fitContent();
    // The work area (the screen less the taskbar) of the window's monitor, in pixels.
    RECT workArea() const;

    // Vertical scrolling, while the content is taller than the window: the scroll bar, the
    // wheel, PageUp/PageDown/Home/End, and the keyboard focus, which Tab brings into view.
    bool scrolls() const { return scrolling_; }
    // Pixels of the content above the top of the client area.
    int scrollPosition() const { return scrollPos_; }
    void scrollTo(int pos);
    // Brings a control into view, with the card that holds it where the card fits.
    void scrollIntoView(HWND control);

    // The control that has the keyboard focus whenever the window is shown (at start, and again
    // after it was hidden); the first tab stop when none is set. While the window stays shown,
    // activating it gives the focus back to the control that had it, as a dialog does.
    void setFirstFocus(HWND control) { firstFocus_ = control; }

    // The close button, Alt+F4 or the system menu's Close: return true to cancel the close.
    // Without a handler the window hides.
    void setOnClosing(std::function<bool()> fn) { onClosing_ = std::move(fn); }
    // Extra messages for the main window (e.g. the tray callback): return a value to answer.
    void setMessageHandler(UINT msg, std::function<std::optional<LRESULT>(WPARAM, LPARAM)> fn);
    // Ends the message loop with this exit code.
    void quit(int code);

    // The font for a style at the current dpi (owned by the window).
    HFONT fontFor(const FontStyle& style);
    const std::string& fontFamily() const { return fontFamily_; }

    // The message loop: runs until quit(); keyboard navigation across the controls (Tab,
    // Shift+Tab, Space and Enter on a button, Enter on a link). Returns the exit code.
    int runMessageLoop();
    // Runs fn once from the message loop when either handle is signalled (a child process has
    // ended, its output has come; `second` may be null) or the tick count `deadline`
    // (GetTickCount64; 0 for none) has passed, so the UI thread can take a child's answer without
    // waiting for it. The handles must stay valid until then.
    void whenSignalled(HANDLE first, HANDLE second, unsigned long long deadline, std::function<void()> fn);
    // The loop's keyboard step for one message: true when it was handled (not to be dispatched).
    bool translateKeyboard(MSG& msg);

private:
    MainWindow() = default;
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    template <class T>
    T* adopt(std::unique_ptr<T> w, HWND hwnd, Container* parent, SIZE minSize, SIZE maxSize, HAlign align);
    void applyFonts();
    // The window size that shows all the content at its narrowest, whatever the screen.
    SIZE contentSize();
    SIZE frameSize() const;
    void onVScroll(WORD code);
    void onMouseWheel(int delta);
    bool translateKeys(MSG& msg);
    // Gives the focus to the control that had it before the window was deactivated, else to
    // the first one; false when no control takes it.
    bool focusControl();

    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;
    SIZE minSize_{0, 0};
    HeightFit heightFit_;
    const LayoutItem* keepInView_ = nullptr;
    int scrollPos_ = 0;
    HWND scrollBar_ = nullptr;  // made when the content first scrolls; a child, gone with the window
    bool scrolling_ = false;
    bool barAdded_ = false;  // fitContent widened the window by the scroll bar's width
    int wheelRest_ = 0;      // wheel movement short of a notch (precise touchpads)
    std::string fontFamily_;
    std::vector<std::unique_ptr<Widget>> widgets_;
    std::map<std::pair<int, bool>, base::UniqueHFont> fonts_;
    HWND firstFocus_ = nullptr;
    HWND focusBeforeDeactivation_ = nullptr;  // null after the window was hidden
    std::function<bool()> onClosing_;
    std::map<UINT, std::function<std::optional<LRESULT>(WPARAM, LPARAM)>> handlers_;
    struct Wait {
        HANDLE handles[2];  // the second may be null
        unsigned long long deadline;
        std::function<void()> fn;
    };
    std::vector<Wait> waits_;
    // Runs (and drops) the waits whose handle is signalled or whose deadline has passed.
    void runDueWaits();
    int nextId_ = 100;
};

}  // namespace ui
