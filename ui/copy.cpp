#include "ui/copy.h"

#include <chrono>
#include <thread>

#include "base/handles.h"
#include "base/utf.h"
#include "engine/engine.h"
#include "engine/engine.h"
#include "ui/app_model.h"
#include "ui/texts.h"
#include "ui/ui_thread.h"

namespace ui {
namespace {

constexpr auto& kPreparingWord = texts::kPreparingWord;
// How long a copy of an ID not yet known waits for the engine's answer: the person is waiting
// for the copy; an engine slower than this leaves nothing copied, and a later click asks again.
constexpr auto kIDQueryBound = std::chrono::milliseconds(3000);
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

void appModel::copyID() {
    if (!rawID.empty()) {
        copyWithFeedback(rawID, idCopyBtn, texts::kCopyIDCaption, texts::kCopyDone);
        return;
    }
    // The engine is asked on a task of its own: it may take seconds (an antivirus scanning the
    // freshly extracted engine) or never answer, and the window must answer meanwhile. A click
    // while the question is out starts no second one; the answer finishes the copy.
    if (idQueryPending)
        return;
    idQueryPending = true;
    std::thread([this] {
        std::string id = engine::getIDWithin(kIDQueryBound);
        // The model lives as long as the process; only the UI thread writes it. A failed post
        // (the message loop has ended) drops the answer with the copy.
        (void)RunOnUi([this, id = std::move(id)] {
            idQueryPending = false;
            if (!id.empty())
                rawID = id;
            copyWithFeedback(rawID, idCopyBtn, texts::kCopyIDCaption, texts::kCopyDone);
        });
    }).detach();
}

// The password opens this computer to remote control: it stays out of the clipboard history and
// the cloud. The ID alone opens nothing.
void appModel::copyPassword() {
    copyWithFeedback(password, passCopyBtn, texts::kCopyPasswordCaption, texts::kCopyDone, CopyPrivacy::Secret);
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

void appModel::copyWithFeedback(const std::string& text, Button* button, const std::string& normalCaption,
                                const std::string& doneCaption, CopyPrivacy privacy) {
    HWND window = mw ? mw->hwnd() : nullptr;
    if (!copyText(window, text, privacy)) {
        // Balloons are toasts on Windows 10 and 11, which Focus Assist, a full-screen program or
        // the person's settings hide without a word: the failure stands on the button too.
        if (button)
            showOutcome(window, button, texts::kCopyFailed, normalCaption);
        if (tray)
            tray->showError(base::Widen(texts::kWindowTitle), base::Widen(texts::kCopyFailed));
        return;
    }
    if (button)
        showOutcome(window, button, doneCaption, normalCaption);
}

}  // namespace ui
