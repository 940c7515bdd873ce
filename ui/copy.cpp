#include "ui/copy.h"

#include <chrono>
#include <thread>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/engine.h"
#include "engine/queries.h"
#include "ui/app_model.h"
#include "ui/texts.h"
#include "ui/ui_thread.h"

namespace ui {
namespace {

constexpr char kCopyDone[] = "کپی شد";
constexpr char kCopyFailed[] = "کپی انجام نشد — دوباره تلاش کنید";
constexpr char kPreparingWord[] = "آمادهسازی";
constexpr auto kDoneShownFor = std::chrono::milliseconds(1500);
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

// One attempt; the clipboard is closed again whatever happens.
bool setClipboardText(HWND owner, const std::wstring& text) {
    if (!OpenClipboard(owner))
        return false;
    bool ok = false;
    // Emptying first: a rich format (HTML, RTF) left by another program would otherwise win
    // over our text in a chat program or a browser.
    if (EmptyClipboard()) {
        size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        base::UniqueHGlobal mem(GlobalAlloc(GMEM_MOVEABLE, bytes));
        if (mem) {
            if (void* p = GlobalLock(mem.get())) {
                memcpy(p, text.c_str(), bytes);
                GlobalUnlock(mem.get());
                // On success the clipboard owns the memory; on failure it is still ours to free.
                if (SetClipboardData(CF_UNICODETEXT, mem.get())) {
                    (void)mem.release();
                    ok = true;
                }
            }
        }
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

bool copyText(HWND clipboardWindow, std::string_view text) {
    std::string cleaned = cleanCopyText(text);
    if (isRefusedCopyText(cleaned))
        return false;
    std::wstring wide = base::Widen(cleaned);
    for (int attempt = 0; attempt < kClipboardAttempts; ++attempt) {
        if (attempt > 0)
            Sleep(kClipboardRetryMs);
        if (setClipboardText(clipboardWindow, wide))
            return true;
    }
    return false;
}

void appModel::copyID() {
    // May run the engine; the window waits meanwhile, but not for an engine that hangs: with no
    // ID known nothing is copied.
    if (rawID.empty())
        rawID = engine::getIDWithin(kUiChildWait);
    copyWithFeedback(rawID, idCopyBtn, texts::kCopyIDCaption, kCopyDone);
}

void appModel::copyPassword() { copyWithFeedback(password, passCopyBtn, texts::kCopyPasswordCaption, kCopyDone); }

void appModel::copyWithFeedback(const std::string& text, Button* button, const std::string& normalCaption,
                                const std::string& doneCaption) {
    if (!copyText(mw ? mw->hwnd() : nullptr, text)) {
        if (tray)
            tray->showError(base::Widen(texts::kWindowTitle), base::Widen(kCopyFailed));
        return;
    }
    if (!button)
        return;
    button->setText(doneCaption);
    // Each click has its own timer; the button is looked up again by its handle on the UI
    // thread, so a restore that arrives after the window has gone touches nothing.
    HWND window = mw ? mw->hwnd() : nullptr;
    HWND buttonHwnd = button->hwnd();
    std::thread([window, buttonHwnd, normalCaption] {
        std::this_thread::sleep_for(kDoneShownFor);
        if (!window || !IsWindow(window))
            return;
        RunOnUi([buttonHwnd, normalCaption] {
            if (auto* w = Widget::fromHwnd(buttonHwnd))
                w->setText(normalCaption);
        });
    }).detach();
}

}  // namespace ui
