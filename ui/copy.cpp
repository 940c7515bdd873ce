#include "ui/copy.h"

#include <chrono>
#include <thread>

#include "base/handles.h"
#include "base/utf.h"
#include "ui/texts.h"
#include "ui/ui_thread.h"
#include "ui/widgets/button.h"

namespace ui {
namespace {

constexpr auto& kPreparingWord = texts::kPreparingWord;
constexpr int kClipboardAttempts = 5;
constexpr DWORD kClipboardRetryMs = 40;

bool removedFromCopy(wchar_t c) {
    switch (c) {
    case L'\t':
    case L'\n':
    case L'\r':
    case L' ':
    case 0x00A0:  // no-break space
    case 0x200E:  // left-to-right mark
    case 0x200F:  // right-to-left mark
    case 0x202C:  // pop directional formatting
    case 0x202D:  // left-to-right override
        return true;
    default:
        return false;
    }
}

// Puts a copy of the bytes on the open clipboard; on success the clipboard owns the memory.
bool putOnClipboard(UINT format, const void* data, size_t bytes) {
    base::UniqueHGlobal mem(GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (!mem)
        return false;
    void* p = GlobalLock(mem.get());
    if (!p)
        return false;
    memcpy(p, data, bytes);
    GlobalUnlock(mem.get());
    // On failure the memory is still ours to free.
    if (!SetClipboardData(format, mem.get()))
        return false;
    (void)mem.release();
    return true;
}

// The formats by which Windows 10 and 11 keep a copy out of the clipboard history (Win+V) and
// away from the cloud clipboard that syncs it to the user's other devices. Any content excludes
// for the first; the other two exclude only when they hold the DWORD 0.
bool markPrivate() {
    const DWORD zero = 0;
    for (const wchar_t* name : {L"ExcludeClipboardContentFromMonitorProcessing", L"CanIncludeInClipboardHistory",
                                L"CanUploadToCloudClipboard"}) {
        UINT format = RegisterClipboardFormatW(name);
        if (!format || !putOnClipboard(format, &zero, sizeof zero))
            return false;
    }
    return true;
}

// One attempt; the clipboard is closed again whatever happens.
bool setClipboardText(HWND owner, const std::wstring& text, CopyPrivacy privacy) {
    if (!OpenClipboard(owner))
        return false;
    // Emptying first: a rich format (HTML, RTF) left by another program would otherwise win
    // over our text in a chat program or a browser.
    bool ok = EmptyClipboard() && putOnClipboard(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    if (ok && privacy == CopyPrivacy::Secret && !markPrivate()) {
        // A secret is never left where the history would take it.
        EmptyClipboard();
        ok = false;
    }
    CloseClipboard();
    return ok;
}

}  // namespace

std::string cleanCopyText(std::string_view text) {
    std::wstring wide = base::Widen(base::TrimSpace(text));
    std::wstring kept;
    kept.reserve(wide.size());
    for (wchar_t c : wide)
        if (!removedFromCopy(c))
            kept.push_back(c);
    return base::Narrow(kept);
}

bool isRefusedCopyText(std::string_view cleaned) {
    return cleaned.empty() || cleaned == "\u2026" || cleaned == "\u2014" ||
           cleaned.find(kPreparingWord) != std::string_view::npos;
}

bool copyText(HWND clipboardWindow, std::string_view text, CopyPrivacy privacy) {
    std::string cleaned = cleanCopyText(text);
    if (isRefusedCopyText(cleaned))
        return false;
    std::wstring wide = base::Widen(cleaned);
    for (int attempt = 0; attempt < kClipboardAttempts; ++attempt) {
        if (attempt > 0)
            Sleep(kClipboardRetryMs);
        if (setClipboardText(clipboardWindow, wide, privacy))
            return true;
    }
    return false;
}

// Each call has its own timer; the button is looked up again by its handle on the UI thread, so
// a restore that arrives after the window has gone touches nothing.
void showOutcome(HWND window, Button* button, const std::string& caption, const std::string& normalCaption) {
    button->setText(caption);
    HWND buttonHwnd = button->hwnd();
    std::thread([window, buttonHwnd, normalCaption] {
        std::this_thread::sleep_for(kOutcomeShownFor);
        if (!window || !IsWindow(window))
            return;
        RunOnUi([buttonHwnd, normalCaption] {
            if (auto* w = Widget::fromHwnd(buttonHwnd))
                w->setText(normalCaption);
        });
    }).detach();
}

}  // namespace ui
