#include "ui/widgets/link_label.h"

#include <commctrl.h>

#include "base/utf.h"

namespace ui {

namespace {

std::wstring escapeAttr(const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) {
        if (c == L'"')
            out += L"&quot;";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::wstring LinkLabel::Markup(const std::vector<LinkItem>& links, const std::string& sep) {
    std::wstring out;
    for (size_t i = 0; i < links.size(); ++i) {
        if (i > 0)
            out += base::Widen(sep);
        out += L"<a href=\"" + escapeAttr(base::Widen(links[i].href)) + L"\">" + base::Widen(links[i].text) + L"</a>";
    }
    return out;
}

std::wstring LinkLabel::measureText() const {
    std::wstring out;
    for (size_t i = 0; i < links_.size(); ++i) {
        if (i > 0)
            out += base::Widen(sep_);
        out += base::Widen(links_[i].text);
    }
    return out;
}

int LinkLabel::focusedLink() const {
    for (size_t i = 0; i < links_.size(); ++i) {
        LITEM item{};
        item.mask = LIF_ITEMINDEX | LIF_STATE;
        item.iLink = static_cast<int>(i);
        item.stateMask = LIS_FOCUSED;
        if (SendMessageW(hwnd_, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)) && (item.state & LIS_FOCUSED))
            return static_cast<int>(i);
    }
    return -1;
}

std::optional<bool> LinkLabel::onFocusedKey(WPARAM vk, HWND dialog) {
    // The dialog manager would turn Enter into IDOK; the link wants the key itself.
    if (vk == VK_RETURN)
        return false;
    if (vk != VK_TAB)
        return std::nullopt;
    // Past the last link (or before the first with Shift) the focus moves on. Wine's SysLink
    // keeps wrapping round its own links, which traps the keyboard, so the step out is taken here.
    const bool back = GetKeyState(VK_SHIFT) < 0;
    const int n = static_cast<int>(links_.size());
    const int focused = focusedLink();
    if (focused >= 0 && (back ? focused > 0 : focused < n - 1))
        return false;  // the control moves to its next link
    if (HWND next = GetNextDlgTabItem(dialog, hwnd_, back ? TRUE : FALSE))
        SetFocus(next);
    return true;
}

std::optional<LRESULT> LinkLabel::onNotify(NMHDR* hdr) {
    if (hdr->code != NM_CLICK && hdr->code != NM_RETURN)
        return std::nullopt;
    auto* link = reinterpret_cast<NMLINK*>(hdr);
    std::string href = base::Narrow(link->item.szUrl);
    if (href.empty() && link->item.iLink >= 0 && static_cast<size_t>(link->item.iLink) < links_.size())
        href = links_[static_cast<size_t>(link->item.iLink)].href;
    if (!href.empty() && onActivate_)
        onActivate_(href);
    return 0;
}

}  // namespace ui
