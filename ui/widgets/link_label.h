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

}  // namespace ui
