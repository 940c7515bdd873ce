// A move to a monitor of another dpi, on the real launcher: what the window answers Windows'
// WM_GETDPISCALEDSIZE, and where WM_DPICHANGED puts it during a drag and after one. The dpi
// change is synthetic (Wine has one dpi for every monitor): the messages Windows sends, sent
// from here.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "drive/window.h"
#include "support/launcher_process.h"
#include "support/profile.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LauncherProcess;
using testsupport::TempDir;

// Sends a message whose lParam points at a T, readable by the receiving process: the T is
// written at one address in both processes, so it arrives whether or not the system copies it
// across (Wine 8 does not for these two messages). The answer and the T as the receiver left
// it; nullopt when the buffer could not be made or the message was not answered.
template <class T>
std::optional<LRESULT> sendWithStruct(HWND target, UINT msg, WPARAM wp, T* data) {
    DWORD pid = 0;
    GetWindowThreadProcessId(target, &pid);
    base::UniqueHandle process(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid));
    if (!process)
        return std::nullopt;
    void* remote = nullptr;
    void* local = nullptr;
    // A free address in the other process that is free here too; the ones taken here stay
    // reserved there until the end, so the next try is another.
    std::vector<void*> tried;
    for (int attempt = 0; attempt < 64 && !local; ++attempt) {
        remote = VirtualAllocEx(process.get(), nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!remote)
            break;
        tried.push_back(remote);
        local = VirtualAlloc(remote, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    }
    auto release = [&] {
        for (void* p : tried)
            VirtualFreeEx(process.get(), p, 0, MEM_RELEASE);
    };
    if (!local) {
        release();
        return std::nullopt;
    }
    memcpy(local, data, sizeof(T));
    SIZE_T done = 0;
    std::optional<LRESULT> answer;
    if (WriteProcessMemory(process.get(), remote, data, sizeof(T), &done) && done == sizeof(T)) {
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(target, msg, wp, reinterpret_cast<LPARAM>(remote), SMTO_NORMAL, 10000, &result))
            answer = static_cast<LRESULT>(result);
        T there{};
        ReadProcessMemory(process.get(), remote, &there, sizeof(T), &done);
        // Whichever copy the receiver wrote to.
        if (memcmp(&there, data, sizeof(T)) != 0)
            *data = there;
        else
            memcpy(data, local, sizeof(T));
    }
    VirtualFree(local, 0, MEM_RELEASE);
    release();
    return answer;
}

RECT windowRect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

RECT workAreaOf(HWND h) {
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &mi);
    return mi.rcWork;
}

bool inside(const RECT& r, const RECT& area) {
    return r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom;
}

std::string str(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top);
}

// WM_GETDPISCALEDSIZE: the client area scaled to the new dpi, in the frame of the new dpi (the
// frame does not scale linearly: Windows' own guess would be the whole window scaled). During a
// drag WM_DPICHANGED's rectangle is taken as it is, though it reaches past the work area; the
// window comes inside once the drag ends, or at once without a drag.
TEST(SupportWindowDpi, ScaledSizeAndTheSuggestedRectangle) {
    TempDir profile;
    LauncherProcess app(profile);
    ASSERT_TRUE(app.started());
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr);
    // The window fits itself to its texts: the ID and the engine's version (1.4.2, the demo
    // engine's, after the start-up's deployment) come in after the first paint, and a fit between
    // the messages below would move the window the test is looking at.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            const drive::WindowTexts t = drive::ReadWindow(mw);
            return t.ok && t.id.find_first_of("0123456789") != std::string::npos &&
                   t.footer.find("RustDesk 1.4.2") != std::string::npos;
        },
        60s))
        << "the ID or the engine's version never came";
    ASSERT_TRUE(drive::Responsive(mw, 10s));

    RECT client{};
    GetClientRect(mw, &client);
    RECT frame{0, 0, 0, 0};
    ASSERT_TRUE(AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(mw, GWL_STYLE)), FALSE,
                                         static_cast<DWORD>(GetWindowLongPtrW(mw, GWL_EXSTYLE)), 144));
    SIZE scaled{100, 100};
    auto answer = sendWithStruct(mw, WM_GETDPISCALEDSIZE, 144, &scaled);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, TRUE);
    EXPECT_EQ(scaled.cx, MulDiv(client.right, 144, 96) + (frame.right - frame.left));
    EXPECT_EQ(scaled.cy, MulDiv(client.bottom, 144, 96) + (frame.bottom - frame.top));

    const RECT work = workAreaOf(mw);
    // As a drag across the edge of two monitors would suggest it: the size answered above, no
    // taller than the work area (the system keeps a window within its tracking sizes), reaching
    // past the work area's right and bottom edges.
    // Unanswered, Windows would scale the whole window.
    const RECT before = windowRect(mw);
    const SIZE size =
        *answer ? scaled
                : SIZE{MulDiv(before.right - before.left, 144, 96), MulDiv(before.bottom - before.top, 144, 96)};
    const int height = std::min<int>(size.cy, work.bottom - work.top);
    const RECT suggested{work.right - 300, work.top + 60, work.right - 300 + size.cx, work.top + 60 + height};
    ASSERT_FALSE(inside(suggested, work));
    RECT sent = suggested;
    SendMessageW(mw, WM_ENTERSIZEMOVE, 0, 0);
    ASSERT_TRUE(sendWithStruct(mw, WM_DPICHANGED, MAKEWPARAM(144, 144), &sent).has_value());
    const RECT during = windowRect(mw);
    EXPECT_TRUE(EqualRect(&during, &suggested))
        << "during the drag: " << str(during) << ", suggested " << str(suggested);
    SendMessageW(mw, WM_EXITSIZEMOVE, 0, 0);
    const RECT after = windowRect(mw);
    EXPECT_TRUE(inside(after, work)) << "after the drag: " << str(after) << ", work area " << str(work);
    // Moved the least: against the right edge.
    EXPECT_EQ(after.right, work.right) << str(after);

    // Without a drag (a scale changed in the settings, a move by keyboard) the window is fitted
    // to the work area at once.
    RECT back{work.right - 200, work.top + 50, work.right - 200 + 440, work.top + 50 + 600};
    ASSERT_TRUE(sendWithStruct(mw, WM_DPICHANGED, MAKEWPARAM(96, 96), &back).has_value());
    const RECT fitted = windowRect(mw);
    EXPECT_TRUE(inside(fitted, work)) << "without a drag: " << str(fitted) << ", work area " << str(work);
}

}  // namespace
