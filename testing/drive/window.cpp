/*
 * Finds windows of other processes and reads them through Win32 enumeration and messages. A search
 * by process id yields a main window handle, from which the child windows are walked and their
 * texts fetched with a time-out. Balloons are found among the top-level windows instead, and
 * waiting for one means polling that search. No state is kept between calls, so a handle or text
 * is only as fresh as the call that returned it.
 */
#include "drive/window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cwchar>
#include <thread>

#include "base/utf.h"

namespace drive {

HWND TopLevelWindowOf(DWORD pid, const wchar_t* cls, bool visibleOnly) {
    struct Search {
        DWORD pid;
        const wchar_t* cls;
        bool visibleOnly;
        HWND found;
    } s{pid, cls, visibleOnly, nullptr};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(h, &owner);
            wchar_t name[256] = {};
            GetClassNameW(h, name, 256);
            if (owner == s->pid && wcscmp(name, s->cls) == 0 && (!s->visibleOnly || IsWindowVisible(h))) {
                s->found = h;
                // Stopping early makes EnumWindows itself return FALSE, so the result is taken
                // from found and the call's return value is ignored.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

HWND VisibleMainWindow(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } s{pid, nullptr};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD p = 0;
            GetWindowThreadProcessId(h, &p);
            if (p == s->pid && IsWindowVisible(h) && GetWindow(h, GW_OWNER) == nullptr) {
                RECT r;
                GetWindowRect(h, &r);
                // The width must exceed 100: a window from x = 50 to x = 150 is passed over.
                if (r.right - r.left > 100) {
                    s->found = h;
                    return FALSE;
                }
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

std::vector<HWND> ChildrenOf(HWND parent) {
    std::vector<HWND> out;
    // Siblings come in Z order, topmost first; ReadWindow's fixed indexes depend on that order.
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

std::string TextOf(HWND h) {
    std::wstring buf(4096, L'\0');
    DWORD_PTR len = 0;
    // Not SMTO_ABORTIFHUNG: a window whose thread was busy for a while under load reads as empty.
    if (!SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_NORMAL, 10000,
                             &len))
        return "";
    // The buffer was filled with zeros at full size, so it is cut at the first terminator before
    // conversion.
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    return base::Narrow(buf);
}

WindowTexts ReadWindow(HWND mw) {
    WindowTexts t;
    if (!mw)
        return t;
    std::vector<HWND> top = ChildrenOf(mw);
    // Children are picked by position, so too few of them means an unexpected tree: the result
    // goes back with ok false and its texts empty. The same holds for the two cards below.
    if (top.size() < 8)
        return t;
    std::vector<HWND> idCard = ChildrenOf(top[3]), passCard = ChildrenOf(top[4]);
    if (idCard.size() < 2 || passCard.size() < 2)
        return t;
    t.badge = TextOf(top[2]);
    t.id = TextOf(idCard[0]);
    t.password = TextOf(passCard[0]);
    if (passCard.size() >= 3)
        t.newPasswordButton = passCard[2];
    t.install = TextOf(top[5]);
    t.installButton = top[5];
    t.footer = TextOf(top.back());
    t.ok = true;
    return t;
}

bool Responsive(HWND w, std::chrono::milliseconds limit) {
    // Not SMTO_ABORTIFHUNG: a thread that was busy for 5 s before its loop began counts as hung
    // for a while after it answers again.
    DWORD_PTR result = 0;
    // WM_NULL asks nothing of the window, so a reply shows only that its thread is handling
    // messages.
    return SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(limit.count()), &result) != 0;
}

std::vector<std::string> ShownBalloons() {
    std::vector<HWND> balloons;
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            wchar_t cls[64] = {};
            GetClassNameW(h, cls, 64);
            if (wcscmp(cls, TOOLTIPS_CLASSW) == 0 && IsWindowVisible(h) &&
                (GetWindowLongPtrW(h, GWL_STYLE) & TTS_BALLOON))
                reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&balloons));
    // Texts are read after the enumeration has finished, because TextOf may block on a slow
    // window.
    std::vector<std::string> texts;
    for (HWND h : balloons)
        texts.push_back(TextOf(h));
    return texts;
}

bool WaitForBalloon(const std::string& text, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const auto& t : ShownBalloons())
            if (t == text)
                return true;
        // The deadline is checked after a look, so a zero limit still looks once. A slow balloon
        // can stretch the wait past the limit.
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool HasTrayIcon(HWND owner, UINT id) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = owner;
    nid.uID = id;
    nid.uFlags = 0;
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

// For example, "123456789" becomes 1234, 5678 and 9 with two spaces between them, inside the
// direction marks. An empty string gives the two marks alone.
std::string GroupedID(const std::string& digits) {
    std::string out = "\u202D";
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            out += "  ";
        out += digits[i];
    }
    return out + "\u202C";
}

}  // namespace drive
