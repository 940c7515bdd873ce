#pragma once
// The support window's top-level window: its children (the widgets of this folder, owned here),
// the host they ask for fonts per dpi and colours, fitting the work area and scrolling, keyboard
// navigation, and the message loop it runs in. Its code is in three files: main_window.cpp
// (creation, children, messages), main_window_fit.cpp (size, fit and scrolling) and
// main_window_keys.cpp (focus and keyboard).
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
#include "ui/widgets/button.h"
#include "ui/widgets/container.h"
#include "ui/widgets/image_view.h"
#include "ui/widgets/label.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/link_label.h"
#include "ui/widgets/message_loop.h"
#include "ui/widgets/panel.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/widget.h"
#include "ui/widgets/widget_host.h"

namespace ui {

class MainWindow : public Container, public WidgetHost {
public:
    // Registers the window classes and creates the (hidden) top-level window, mirrored
    // right-to-left. minSize and initialSize are 96-DPI units of the whole window.
    static std::unique_ptr<MainWindow> Create(const std::string& title, const std::string& fontFamily,
                                              SIZE minSize, SIZE initialSize, std::string* error);
    ~MainWindow() override;

    HWND hwnd() const { return hwnd_; }
    HWND containerHwnd() const override { return hwnd_; }
    UINT dpi() const override { return dpi_; }

    // Children; parent is this window or one of its panels. Each is appended to the parent's
    // box with the given constraints (96-DPI units).
    Label* addLabel(Container* parent, const std::string& text, FontStyle font, COLORREF color,
                    bool notify = false);
    // A status label whose leading U+25CF is drawn as a circle in its colour (see Label).
    Label* addBadge(Container* parent, const std::string& text, FontStyle font, COLORREF color);
    // Lines that change only in colour; gap: 96-DPI units between them.
    TextBlock* addTextBlock(Container* parent, std::vector<TextLine> lines, int gap);
    Button* addButton(Container* parent, const std::string& text, FontStyle font, SIZE minSize,
                      HAlign align, bool ownerDrawn = false);
    Panel* addPanel(Container* parent, Margins margins, int spacing);
    ImageView* addImageView(Container* parent, SIZE minSize, SIZE maxSize, COLORREF bg);
    LinkLabel* addLink(Container* parent, std::vector<LinkItem> links, const std::string& sep, FontStyle font);
    void addStretch(Container* parent) { parent->box().addStretch(); }

    // The caption's icons, small and large (the caller keeps them alive while they are shown).
    void setIcons(HICON small, HICON big);
    // Asks the desktop window manager for the dark caption a dark window needs; call it before
    // the window is first shown.
    void useDarkCaption();
    void show();
    void hide();
    bool visible() const;
    void relayout() override;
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
    void fitContent() override;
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
    void quit(int code) { MessageLoop::quit(code); }
    // Called once the window has taken a new dpi (a move to a monitor of another scale, or the
    // scale changed), after it has been laid out for it.
    void setOnDpiChanged(std::function<void(UINT dpi)> fn) { onDpiChanged_ = std::move(fn); }

    // While Windows' high contrast is on, the window and its widgets draw with the system's
    // colours (window, text, button face and text, highlight), not those they were given, which
    // stay as set and come back when it is turned off. Followed as the setting changes.
    bool systemColors() const override { return systemColors_; }
    // Tests: the high-contrast setting from a query of their own (null: the system's again).
    static void SetHighContrastQueryForTest(bool (*query)());

    // The font for a style at the current dpi (owned by the window).
    HFONT fontFor(const FontStyle& style) override;
    const std::string& fontFamily() const { return fontFamily_; }

    // The message loop the window runs in, until quit(); its keyboard step is translateKeyboard.
    MessageLoop& loop() { return loop_; }
    // The loop's keyboard step for one message: true when it was handled (not to be dispatched).
    // Keyboard navigation across the controls: Tab and Shift+Tab, Space and Enter on a button,
    // Enter on a link, the scrolling keys.
    bool translateKeyboard(MSG& msg);

private:
    MainWindow() = default;
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    template <class T>
    T* adopt(std::unique_ptr<T> w, HWND hwnd, Container* parent, SIZE minSize, SIZE maxSize, HAlign align);
    Label* makeLabel(Container* parent, const std::string& text, FontStyle font, COLORREF color, bool notify,
                      bool dotted);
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
    void onDpiChanged(UINT dpi, const RECT& suggested);
    SIZE scaledSize(UINT newDpi) const;
    // Takes the high-contrast setting afresh and redraws with it.
    void followSystemColors();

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
    bool inSizeMove_ = false;   // between WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE: dragged or sized
    bool fitAfterMove_ = false;  // the dpi changed during that move
    bool systemColors_ = false;
    std::function<void(UINT)> onDpiChanged_;
    std::string fontFamily_;
    std::vector<std::unique_ptr<Widget>> widgets_;
    std::map<std::pair<int, bool>, base::UniqueHFont> fonts_;
    HWND firstFocus_ = nullptr;
    HWND focusBeforeDeactivation_ = nullptr;  // null after the window was hidden
    std::function<bool()> onClosing_;
    std::map<UINT, std::function<std::optional<LRESULT>(WPARAM, LPARAM)>> handlers_;
    MessageLoop loop_;
    int nextId_ = 100;
};

}  // namespace ui
