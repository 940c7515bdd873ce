#pragma once
// A link label: the SysLink control, its links activated by click or Enter.
//
// Threading: UI thread only.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/widgets/widget.h"

namespace ui {

struct LinkItem {
    std::string text;
    std::string href;
};

class LinkLabel : public Widget {
public:
    // Activation of a link (click or Enter); called with its href.
    void setOnActivate(std::function<void(const std::string& href)> fn) { onActivate_ = std::move(fn); }
    std::optional<LRESULT> onNotify(NMHDR* hdr) override;
    // Enter goes to the control, which answers it with NM_RETURN; Tab visits its links, then
    // moves on.
    std::optional<bool> onFocusedKey(WPARAM vk, HWND dialog) override;
    // Wine's SysLink deletes the brush it is given after painting.
    bool deletesColorBrush() const override { return true; }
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
    LinkLabel(WidgetHost* host, FontStyle f, std::vector<LinkItem> links, std::string sep)
        : Widget(host, f), links_(std::move(links)), sep_(std::move(sep)) {}
    std::vector<LinkItem> links_;
    std::string sep_;
    std::function<void(const std::string&)> onActivate_;
};

}  // namespace ui
