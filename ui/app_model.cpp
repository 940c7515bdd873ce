// The model's own methods: the copies and their feedback, and the window's lifetime (closing to
// the notification area, the tray's entries, the end of the session).
//
// Threading: UI thread, but for the task an ID copy asks the engine on, which hands its answer
// back through RunOnUi.

#include "ui/app_model.h"

#include <chrono>
#include <memory>
#include <thread>

#include "base/utf.h"
#include "engine/engine.h"
#include "ui/texts.h"
#include "ui/ui_thread.h"

namespace ui {
namespace {

// How long a copy of an ID not yet known waits for the engine's answer: the person is waiting
// for the copy; an engine slower than this leaves nothing copied, and a later click asks again.
constexpr auto kIDQueryBound = std::chrono::milliseconds(3000);

}  // namespace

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

void showAndFocus(appModel& m) {
    if (!m.mw)
        return;
    m.mw->show();
    // The window hands the focus on to its control.
    SetFocus(m.mw->hwnd());
}

namespace {

// The tray's exit: the engine server is not ours to stop, it keeps running after the launcher.
void endLauncher(appModel& m) {
    if (m.tray)
        m.tray->remove();
    m.mw->quit(0);
}

}  // namespace

void setupTrayAndClose(appModel& m, HICON icon) {
    struct Lifetime {
        bool sessionEnding = false;   // WM_ENDSESSION said the session ends
        bool backgroundShown = false;  // the background balloon was shown this run
    };
    auto life = std::make_shared<Lifetime>();
    // Both handlers come before the icon: adding it waits for the shell, and a message another
    // program sends meanwhile (a close, the end of the session) is handled during that wait.
    //
    // The session ends (log-off, shut-down) or the Restart Manager asks us to end for an installer
    // (ENDSESSION_CLOSEAPP), which then sends WM_CLOSE as well: the icon goes at once, and for the
    // Restart Manager the launcher ends as the tray's exit does, or the installer finds its files
    // in use and waits, then kills us.
    m.mw->setMessageHandler(WM_ENDSESSION, [&m, life](WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
        life->sessionEnding = wp != FALSE;
        if (!life->sessionEnding)
            return 0;  // the end was called off; nothing was undone yet
        if (m.tray)
            m.tray->remove();
        if (lp & ENDSESSION_CLOSEAPP)
            endLauncher(m);
        return 0;
    });
    m.mw->setOnClosing([&m, life] {
        if (life->sessionEnding) {
            // Not the person's close: nothing to hide and nobody to tell.
            endLauncher(m);
            return true;
        }
        m.mw->hide();
        // Once per run: every balloon is an entry in the notification centre.
        if (m.tray && !life->backgroundShown)
            life->backgroundShown =
                m.tray->showInfo(base::Widen(texts::kWindowTitle), base::Widen(texts::kRunsInBackground));
        return true;  // cancelled: the window lives until the exit command
    });

    m.tray = TrayIcon::Create(*m.mw);
    if (!m.tray)
        return;
    if (life->sessionEnding) {
        m.tray->remove();  // the session ended while the icon was being added
        return;
    }
    if (icon)
        m.tray->setIcon(icon);
    m.tray->setTooltip(base::Widen(texts::kWindowTitle));
    m.tray->setLeftClickHandler([&m] { showAndFocus(m); });
    m.tray->addMenuAction(base::Widen(texts::kShowWindowAction), [&m] { showAndFocus(m); });
    m.tray->addMenuAction(base::Widen(texts::kExitAction), [&m] { endLauncher(m); });
}

}  // namespace ui
