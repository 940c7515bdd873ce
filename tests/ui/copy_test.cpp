#include "ui/copy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "engine/deploy.h"
#include "engine/engine.h"
#include "engine/paths.h"
#include "support/launcher_process.h"
#include "support/profile.h"
#include "support/ui_window.h"
#include "ui/app_model.h"
#include "ui/texts.h"
#include "ui/ui_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(CleanCopyText, RemovesSpacesBreaksAndDirectionMarksAnywhere) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"123456789", "123456789"},
        {"\u202D1234  5678  9\u202C", "123456789"},  // the grouped label text
        {"  ab cd\t\r\nef \n", "abcdef"},
        {"a\u00A0b\u200Ec\u200Fd", "abcd"},
        {"\u3000x\u3000", "x"},        // Unicode space at the ends goes with the trim
        {"x\u3000y", "x\u3000y"},      // ... but is not on the list inside the text
        {"a\u200Cb", "a\u200Cb"},      // ZWNJ is not on the list
        {"رمز عبور", "رمزعبور"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::cleanCopyText(c.in), c.want) << c.in;
}

TEST(CleanCopyText, RefusesPlaceholdersOnly) {
    struct Case {
        const char* in;
        bool refused;
    } cases[] = {
        {"", true},
        {" \u200E\u202D\u202C ", true},
        {"\u2026", true},
        {" \u2014 ", true},
        {"در حال آماده" "\u200C" "سازی…", true},
        {"xآماده" "\u200C" "سازیx", true},
        {"\u2014\u2014", false},  // only a lone dash is a placeholder
        {"\u2026\u2026", false},
        {"1\u2026", false},
        {"123456789", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::isRefusedCopyText(ui::cleanCopyText(c.in)), c.refused) << c.in;
}

// --- The real clipboard under Wine -----------------------------------------------------------

std::wstring clipboardText() {
    for (int i = 0; i < 50; ++i) {
        if (OpenClipboard(nullptr)) {
            std::wstring text = L"<no text>";
            if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
                if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
                    text = p;
                    GlobalUnlock(h);
                }
            }
            CloseClipboard();
            return text;
        }
        Sleep(20);
    }
    return L"<clipboard busy>";
}

// The content of a registered format on the clipboard; nullopt when the format is not there.
std::optional<std::string> clipboardData(const wchar_t* formatName) {
    std::optional<std::string> out;
    const UINT format = RegisterClipboardFormatW(formatName);
    if (!format || !OpenClipboard(nullptr))
        return out;
    if (HANDLE h = GetClipboardData(format)) {
        if (const auto* p = static_cast<const char*>(GlobalLock(h))) {
            out = std::string(p, GlobalSize(h));
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return out;
}

bool htmlOnClipboard() { return IsClipboardFormatAvailable(RegisterClipboardFormatW(L"HTML Format")) != FALSE; }

// Another program holding or filling the clipboard (testing/behaviour_helpers), ended with the test.
class ClipboardHolder {
public:
    ClipboardHolder(const wchar_t* mode, int ms) {
        std::wstring event = L"Local\\tavik-clipboard-ready-" + std::to_wstring(GetCurrentProcessId());
        ready_ = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
        std::wstring exe = base::Widen(testsupport::BinPath("clipboard_holder.exe"));
        std::wstring line = L"\"" + exe + L"\" " + event + L" " + mode + L" " + std::to_wstring(ms);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_))
            started_ = WaitForSingleObject(ready_, 10000) == WAIT_OBJECT_0;
    }
    ~ClipboardHolder() {
        if (pi_.hProcess) {
            if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(pi_.hProcess, 1);
            WaitForSingleObject(pi_.hProcess, 5000);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
        if (ready_)
            CloseHandle(ready_);
    }
    bool started() const { return started_; }

private:
    HANDLE ready_ = nullptr;
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

class ClipboardWindow : public testing::Test {
protected:
    void SetUp() override {
        hwnd_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(hwnd_);
    }
    void TearDown() override { DestroyWindow(hwnd_); }
    HWND hwnd_ = nullptr;
};

TEST_F(ClipboardWindow, HoldsOnlyTheCleanedTextAfterwards) {
    ClipboardHolder rich(L"rich", 20000);
    ASSERT_TRUE(rich.started());
    ASSERT_TRUE(htmlOnClipboard());
    ASSERT_TRUE(ui::copyText(hwnd_, "\u202D1234  5678  9\u202C"));
    EXPECT_EQ(clipboardText(), L"123456789");
    EXPECT_FALSE(htmlOnClipboard());  // the other program's rich format is gone
    EXPECT_EQ(GetClipboardOwner(), hwnd_);
}

TEST_F(ClipboardWindow, RefusedTextLeavesTheClipboardAlone) {
    ASSERT_TRUE(ui::copyText(hwnd_, "before"));
    for (const char* text : {"", "\u2014", "\u2026", "در حال آماده" "\u200C" "سازی…"})
        EXPECT_FALSE(ui::copyText(hwnd_, text)) << text;
    EXPECT_EQ(clipboardText(), L"before");
}

TEST_F(ClipboardWindow, WaitsOutAShortHoldAndGivesUpOnALongOne) {
    ASSERT_TRUE(ui::copyText(hwnd_, "before"));
    {
        ClipboardHolder holder(L"hold", 100);
        ASSERT_TRUE(holder.started());
        EXPECT_TRUE(ui::copyText(hwnd_, "after short hold"));
    }
    EXPECT_EQ(clipboardText(), L"aftershorthold");
    {
        ClipboardHolder holder(L"hold", 1500);
        ASSERT_TRUE(holder.started());
        auto start = Clock::now();
        EXPECT_FALSE(ui::copyText(hwnd_, "after long hold"));
        auto took = Clock::now() - start;
        EXPECT_GE(took, 150ms);  // four 40 ms pauses between five attempts
        EXPECT_LT(took, 1400ms);
    }
    EXPECT_EQ(clipboardText(), L"aftershorthold");
}

// --- Feedback on the real window's button ------------------------------------------------------

// Every caption the button is given, with the time it was given.
struct CaptionLog {
    static inline WNDPROC original = nullptr;
    static inline std::vector<std::pair<Clock::time_point, std::wstring>> sets;
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_SETTEXT && lp)
            sets.emplace_back(Clock::now(), reinterpret_cast<const wchar_t*>(lp));
        return CallWindowProcW(original, hwnd, msg, wp, lp);
    }
};

class CopyFeedback : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        window_ = testsupport::MakeTestWindow(&error, "پشتیبانی تاویک");
        ASSERT_TRUE(window_) << error;
        m_.mw = window_.get();
        m_.passCopyBtn = window_->addButton(window_.get(), "کپی رمز", ui::FontStyle{9, false}, SIZE{100, 28},
                                            ui::HAlign::Centre);
        window_->fitContent();
        m_.tray = ui::TrayIcon::Create(*window_);
        ASSERT_TRUE(m_.tray);
        ui::SetUiTarget(window_->hwnd());
        CaptionLog::sets.clear();
        CaptionLog::original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
            m_.passCopyBtn->hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CaptionLog::proc)));
    }
    void TearDown() override {
        // An answer still on its way would reach this model after it has gone.
        waitForTheIDAnswer(20000ms);
        ui::SetUiTarget(nullptr);
        m_.tray.reset();
    }
    // Pumps until an ID copy that waits for the engine has had its answer; false after limit.
    bool waitForTheIDAnswer(std::chrono::milliseconds limit) {
        auto until = Clock::now() + limit;
        while (m_.idQueryPending && Clock::now() < until)
            pumpFor(20ms);
        pumpFor(20ms);  // the feedback's own posts
        return !m_.idQueryPending;
    }
    // A demo engine in the profile's app folder, where GetID finds it.
    static void deployEngine(const testsupport::TempProfile& profile) {
        const std::string exe = platform::JoinPath({profile.localAppData(), "TavikDesk", "app", "TavikDesk.exe"});
        for (const char* name : {"TavikDesk.exe", "flutter_windows.dll", "data"})
            ASSERT_TRUE(platform::PathExists(platform::JoinPath({testsupport::DemoAppDir(), name})));
        ASSERT_FALSE(engine::copyDir(testsupport::DemoAppDir(), platform::DirName(exe)));
        ASSERT_EQ(engine::EnginePath(), exe);
    }
    // The captions the button was given, in order.
    static std::vector<std::wstring> captions() {
        std::vector<std::wstring> out;
        for (const auto& [at, text] : CaptionLog::sets)
            out.push_back(text);
        return out;
    }
    // Pumps until `done` holds; false after limit.
    static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        auto until = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= until)
                return false;
            pumpFor(5ms);
        }
        return true;
    }
    static void pumpFor(std::chrono::milliseconds d) {
        auto until = Clock::now() + d;
        while (Clock::now() < until) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            Sleep(5);
        }
    }
    std::unique_ptr<ui::MainWindow> window_;
    ui::appModel m_;
};

TEST_F(CopyFeedback, EachClickRestoresTheCaptionOneAndAHalfSecondsLater) {
    m_.password = "ab cd1234";  // a space from a hand-edited password file
    auto first = Clock::now();
    m_.copyPassword();
    EXPECT_EQ(m_.passCopyBtn->text(), "کپی شد");
    EXPECT_EQ(clipboardText(), L"abcd1234");
    pumpFor(1000ms);
    auto second = Clock::now();
    m_.copyPassword();
    EXPECT_EQ(m_.passCopyBtn->text(), "کپی شد") << "the second copy failed";
    auto restores = [] {
        std::vector<Clock::time_point> out;
        for (const auto& [at, text] : CaptionLog::sets)
            if (text == L"کپی رمز")
                out.push_back(at);
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { return restores().size() >= 1; }, 5000ms)) << "the first click's restore never came";
    // A caption set in between, so that the second restore shows (an unchanged text is not set).
    m_.passCopyBtn->setText("x");
    ASSERT_TRUE(pumpUntil([&] { return restores().size() >= 2; }, 5000ms)) << "the second click's restore never came";
    EXPECT_EQ(m_.passCopyBtn->text(), "کپی رمز");

    // Each click has its own 1.5 s: the first click's restore comes before the second click's
    // would be due (a second apart), not 1.5 s after the last click.
    const auto seen = restores();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_GE(seen[0] - first, 1450ms);
    EXPECT_LT(seen[0], second + 1450ms);
    EXPECT_GE(seen[1] - second, 1450ms);
    EXPECT_FALSE(m_.tray->lastBalloon());
}

DWORD balloonIcon(const ui::TrayIcon::Balloon& b) { return b.flags & NIIF_ICON_MASK; }

// Balloons are toasts that Windows may hide (Focus Assist, a full-screen program, the person's
// settings): a failed copy says so on the button too, where and as long as "کپی شد" would
// stand, and in the error balloon, which asks for no sound and respects the quiet time.
TEST_F(CopyFeedback, FailedCopyShowsTheFailureOnTheButtonAndInTheBalloon) {
    m_.password = "abcd1234";
    ClipboardHolder holder(L"hold", 1500);
    ASSERT_TRUE(holder.started());
    auto click = Clock::now();
    m_.copyPassword();
    EXPECT_EQ(m_.passCopyBtn->text(), ui::texts::kCopyFailed);
    ASSERT_TRUE(m_.tray->lastBalloon());
    EXPECT_EQ(balloonIcon(*m_.tray->lastBalloon()), DWORD(NIIF_ERROR));
    EXPECT_EQ(m_.tray->lastBalloon()->flags & (NIIF_NOSOUND | NIIF_RESPECT_QUIET_TIME),
              DWORD(NIIF_NOSOUND | NIIF_RESPECT_QUIET_TIME));
    EXPECT_EQ(m_.tray->lastBalloon()->title, L"پشتیبانی تاویک");
    EXPECT_EQ(m_.tray->lastBalloon()->text, base::Widen(ui::texts::kCopyFailed));
    // The whole failure text fits on the button: the layout made it as wide as the text asks.
    RECT r;
    GetClientRect(m_.passCopyBtn->hwnd(), &r);
    EXPECT_GE(r.right, m_.passCopyBtn->preferredWidth(window_->dpi()));

    // As long as "کپی شد" would stand: 1.5 s, then the caption comes back (waited for as it comes:
    // a loaded machine may be late, never early).
    ASSERT_TRUE(pumpUntil([&] { return captions().size() >= 2; }, 5000ms)) << "the caption never came back";
    EXPECT_EQ(m_.passCopyBtn->text(), "کپی رمز");
    ASSERT_EQ(captions(), (std::vector<std::wstring>{base::Widen(ui::texts::kCopyFailed), L"کپی رمز"}));
    const auto restoredAfter = CaptionLog::sets[1].first - click;
    EXPECT_GE(restoredAfter, 1450ms);
    EXPECT_EQ(m_.tray->balloonCount(), 1u);
}

TEST_F(CopyFeedback, UnknownIDIsRefusedOnTheButtonAndWithTheBalloon) {
    testsupport::TempProfile profile;  // no engine deployed: GetID has nothing to tell
    ASSERT_TRUE(ui::copyText(window_->hwnd(), "before"));
    m_.idCopyBtn = m_.passCopyBtn;
    m_.rawID.clear();
    m_.copyID();
    ASSERT_TRUE(waitForTheIDAnswer(10s));
    EXPECT_EQ(clipboardText(), L"before");
    EXPECT_EQ(m_.idCopyBtn->text(), ui::texts::kCopyFailed);
    ASSERT_TRUE(m_.tray->lastBalloon());
    EXPECT_EQ(balloonIcon(*m_.tray->lastBalloon()), DWORD(NIIF_ERROR));
}

// An engine that never tells its ID never holds the window's thread: the copy asks it on a task
// of its own and returns at once; a second click while the question is out starts no second
// one. The answer (none, once the engine has had its 3 s) ends the copy as a failure.
TEST_F(CopyFeedback, AnEngineThatNeverAnswersNeverHoldsTheWindow) {
    testsupport::TempProfile profile;
    ASSERT_NO_FATAL_FAILURE(deployEngine(profile));
    testsupport::TempDir logDir;
    const std::string log = logDir.path() + "\\engine.log";
    testsupport::ScopedEnv hang("TAVIK_DEMO_GETID", "hang");
    testsupport::ScopedEnv record("TAVIK_DEMO_LOG", log.c_str());
    ASSERT_TRUE(ui::copyText(window_->hwnd(), "before"));
    m_.idCopyBtn = m_.passCopyBtn;
    m_.rawID.clear();
    for (int click = 0; click < 2; ++click) {
        ULONGLONG start = GetTickCount64();
        m_.copyID();
        ULONGLONG took = GetTickCount64() - start;
        EXPECT_LT(took, 500u) << "click " << click << " held the window for " << took << " ms";
        EXPECT_TRUE(m_.idQueryPending);
        pumpFor(300ms);
    }
    ASSERT_TRUE(waitForTheIDAnswer(15s));
    EXPECT_EQ(clipboardText(), L"before");
    EXPECT_EQ(m_.idCopyBtn->text(), ui::texts::kCopyFailed);
    ASSERT_TRUE(m_.tray->lastBalloon());
    EXPECT_EQ(balloonIcon(*m_.tray->lastBalloon()), DWORD(NIIF_ERROR));
    EXPECT_EQ(m_.tray->balloonCount(), 1u) << "one question, one answer";
    auto runs = platform::ReadWholeFile(log);
    ASSERT_TRUE(runs.ok()) << "the engine was never asked";
    size_t asks = 0;
    for (size_t at = runs.value.find("--get-id"); at != std::string::npos; at = runs.value.find("--get-id", at + 1))
        ++asks;
    EXPECT_EQ(asks, 1u) << runs.value;
}

// A slow engine's answer finishes the copy when it comes: the digits on the clipboard, the
// success caption, the ID kept for the next copy.
TEST_F(CopyFeedback, AnIDThatComesLateIsCopiedWhenItComes) {
    testsupport::TempProfile profile;
    ASSERT_NO_FATAL_FAILURE(deployEngine(profile));
    testsupport::ScopedEnv slow("TAVIK_DEMO_DELAY", "1000");
    ASSERT_TRUE(ui::copyText(window_->hwnd(), "before"));
    m_.idCopyBtn = m_.passCopyBtn;
    m_.rawID.clear();
    m_.copyID();
    EXPECT_TRUE(m_.idQueryPending);
    EXPECT_EQ(m_.idCopyBtn->text(), "کپی رمز") << "nothing to say before the answer";
    ASSERT_TRUE(waitForTheIDAnswer(15s));
    const std::string id = testsupport::DemoEngineID();
    ASSERT_EQ(id.size(), 9u);
    EXPECT_EQ(m_.rawID, id);
    EXPECT_EQ(clipboardText(), base::Widen(id));
    EXPECT_EQ(m_.idCopyBtn->text(), ui::texts::kCopyDone);
    EXPECT_FALSE(m_.tray->lastBalloon());
}

// The password copy carries the formats that keep it out of the clipboard history and the cloud
// clipboard; the ID copy does not, also right after a password copy.
TEST_F(CopyFeedback, OnlyThePasswordStaysOutOfTheClipboardHistory) {
    m_.idCopyBtn = m_.passCopyBtn;
    m_.rawID = "123456789";
    m_.password = "abcd1234";
    const std::string zeroDword(4, '\0');
    for (const char* copy : {"ID", "password", "ID"}) {
        const bool secret = copy == std::string("password");
        if (secret)
            m_.copyPassword();
        else
            m_.copyID();
        EXPECT_EQ(clipboardText(), secret ? L"abcd1234" : L"123456789") << copy;
        auto exclude = clipboardData(L"ExcludeClipboardContentFromMonitorProcessing");
        auto history = clipboardData(L"CanIncludeInClipboardHistory");
        auto cloud = clipboardData(L"CanUploadToCloudClipboard");
        EXPECT_EQ(exclude.has_value(), secret) << copy;
        EXPECT_EQ(history, secret ? std::optional(zeroDword) : std::nullopt) << copy;
        EXPECT_EQ(cloud, secret ? std::optional(zeroDword) : std::nullopt) << copy;
    }
}

TEST_F(CopyFeedback, KnownIDIsCopiedAsBareDigits) {
    m_.idCopyBtn = m_.passCopyBtn;
    m_.rawID = "123456789";
    m_.copyID();
    EXPECT_EQ(clipboardText(), L"123456789");
    EXPECT_EQ(m_.idCopyBtn->text(), "کپی شد");
}

}  // namespace
