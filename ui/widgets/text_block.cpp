/*
 * Paints several lines, each in its own font and colour, inside one subclassed STATIC. Each line's
 * text is converted once and its sizes are kept in measured_, which runs parallel to lines_ by
 * index. lineBoxes stacks the lines for both the layout's height and the painting, so the two
 * agree. A new dpi drops the kept sizes, and a new width has only the heights measured again.
 */
#include "ui/widgets/text_block.h"

#include <commctrl.h>

#include <algorithm>

#include "base/utf.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/text.h"

namespace ui {

namespace {

// As a label draws: centred, wrapped, right to left (Wine's STATIC ignores WS_EX_RTLREADING).
constexpr UINT kFlags = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_RTLREADING;

}  // namespace

// The base is initialised before lines_, so lines[0] is read before the vector is moved from.
// After that only lines_ may be used.
TextBlock::TextBlock(WidgetHost* host, std::vector<TextLine> lines, int gap)
    : Widget(host, lines.empty() ? FontStyle{} : lines[0].font), lines_(std::move(lines)), gap_(gap) {
    for (const auto& l : lines_)
        measured_.push_back(Measured{base::Widen(l.text)});
}

std::wstring TextBlock::Joined(const std::vector<TextLine>& lines) {
    std::wstring out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += L'\n';
        out += base::Widen(lines[i].text);
    }
    return out;
}

// A line out of range is ignored. The kept sizes stay, since a colour does not change them.
void TextBlock::setColor(size_t line, COLORREF color) {
    if (line >= lines_.size() || lines_[line].color == color)
        return;
    lines_[line].color = color;
    if (hwnd_)
        InvalidateRect(hwnd_, nullptr, TRUE);
}

int TextBlock::preferredWidth(UINT dpi) {
    if (dpi != measuredDpi_) {
        // Only the text survives; the sizes go back to -1, which means not measured.
        for (auto& m : measured_)
            m = Measured{m.text};
        measuredDpi_ = dpi;
    }
    int w = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        Measured& m = measured_[i];
        if (m.line.cx < 0)
            m.line = widget_text::measure(host_->fontFor(lines_[i].font), m.text, 0, kFlags);
        w = std::max<int>(w, m.line.cx);
    }
    return w;
}

std::vector<RECT> TextBlock::lineBoxes(int width, UINT dpi) {
    (void)preferredWidth(dpi);  // drops what was measured at another dpi
    std::vector<RECT> out;
    int y = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        Measured& m = measured_[i];
        if (m.forWidth != width || m.height < 0) {
            // At least 1, because measure takes 0 as a request for one unwrapped line.
            m.height = widget_text::measure(host_->fontFor(lines_[i].font), m.text, std::max(1, width), kFlags).cy;
            m.forWidth = width;
        }
        if (i)
            y += ScaleForDpi(gap_, dpi);
        out.push_back(RECT{0, y, width, y + m.height});
        y += m.height;
    }
    return out;
}

int TextBlock::heightForWidth(int width, UINT dpi) {
    const auto boxes = lineBoxes(width, dpi);
    // No gap follows the last line, so its bottom is the whole height.
    return boxes.empty() ? 0 : boxes.back().bottom;
}

void TextBlock::paint(HDC dc) {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    // The background and the system's text colour come from the parent, as a STATIC's do.
    auto brush = reinterpret_cast<HBRUSH>(SendMessageW(GetParent(hwnd_), WM_CTLCOLORSTATIC,
                                                       reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd_)));
    if (brush)
        FillRect(dc, &rc, brush);
    // Set after the parent has answered, as its handler may change the DC's background mode and
    // text colour.
    SetBkMode(dc, TRANSPARENT);
    const bool system = host_ && host_->systemColors();
    // At the width the layout last asked for, the kept heights are used and nothing is measured
    // again.
    const auto boxes = lineBoxes(rc.right - rc.left, host_ ? host_->dpi() : 96);
    for (size_t i = 0; i < lines_.size() && i < boxes.size(); ++i) {
        HGDIOBJ old = SelectObject(dc, host_->fontFor(lines_[i].font));
        SetTextColor(dc, system ? GetSysColor(COLOR_WINDOWTEXT) : lines_[i].color);
        RECT box = boxes[i];
        const std::wstring& t = measured_[i].text;
        DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &box, kFlags);
        SelectObject(dc, old);
    }
}

// A message that AnswerPaint answers never reaches the STATIC, which would otherwise draw the
// joined window text itself. The rest goes on to the control, as does everything while no widget
// is attached.
LRESULT CALLBACK TextBlock::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    auto* self = static_cast<TextBlock*>(Widget::fromHwnd(hwnd));
    if (self)
        if (auto r = AnswerPaint(hwnd, msg, wp, [self](HDC dc) { self->paint(dc); }))
            return *r;
    // The subclass has to come off before the window is gone; procedure and id must match those
    // given in subclass().
    if (msg == WM_NCDESTROY)
        RemoveWindowSubclass(hwnd, &TextBlock::Proc, 1);
    return DefSubclassProc(hwnd, msg, wp, lp);
}

void TextBlock::subclass(HWND hwnd) { SetWindowSubclass(hwnd, &TextBlock::Proc, 1, 0); }

}  // namespace ui
