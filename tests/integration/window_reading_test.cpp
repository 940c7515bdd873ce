// The support window as a reader meets it, on the real launcher: the Persian texts with their
// half-spaces, and what assistive technology reads (accessible names, the badge's
// announcements).

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "drive/accessible.h"
#include "drive/window.h"
#include "support/launcher_process.h"
#include "support/profile.h"
#include "testing/rendezvous/listener.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LauncherProcess;
using testsupport::TempDir;
using testsupport::WaitFor;

// U+200C, the zero-width non-joiner, where the parts of a Persian compound meet. Written out
// here so the tests check the bytes themselves, not a constant the product shares.
#define ZWNJ "\u200C"

// The direct children and each card's children, in creation order.
struct Tree {
    std::vector<HWND> top, id, pass, info;
    bool ok() const { return top.size() == 8 && id.size() == 2 && pass.size() == 3 && info.size() == 2; }
    HWND logo() const { return top[0]; }
    HWND header() const { return top[1]; }
    HWND badge() const { return top[2]; }
    HWND idCard() const { return top[3]; }
    HWND passCard() const { return top[4]; }
    HWND infoCard() const { return top[6]; }
    HWND footer() const { return top[7]; }
};

Tree readTree(HWND mw) {
    Tree t;
    t.top = drive::ChildrenOf(mw);
    if (t.top.size() == 8) {
        t.id = drive::ChildrenOf(t.top[3]);
        t.pass = drive::ChildrenOf(t.top[4]);
        t.info = drive::ChildrenOf(t.top[6]);
    }
    return t;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Each compound with its one U+200C, as the window shows it; the rest of each text as it was.
// The engine never tells an ID here, so the ID label comes to the preparing text.
TEST(SupportWindowReading, PersianTextsCarryTheirHalfSpaces) {
    TempDir profile;
    LauncherProcess app(profile, {{"TAVIK_DEMO_GETID", "fail"}});
    ASSERT_TRUE(app.started());
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr);
    Tree t = readTree(mw);
    ASSERT_TRUE(t.ok());
    HWND idLabel = t.id[0];
    EXPECT_TRUE(WaitFor([&] { return drive::TextOf(idLabel) == "در حال آماده" ZWNJ "سازی…"; }, 20s))
        << drive::TextOf(idLabel);

    // The contact card's headings are lines of its text block (a maker's hours may take more
    // than one line): each heading as one of its lines, whole.
    auto lineOf = [](HWND control, const std::string& want) {
        const std::string all = drive::TextOf(control);
        for (size_t from = 0; from <= all.size();) {
            const size_t end = std::min(all.find('\n', from), all.size());
            if (all.compare(from, end - from, want) == 0)
                return want;
            from = end + 1;
        }
        return all;
    };
    struct Case {
        const char* what;
        std::string shown;
        std::string text;
        bool prefixOnly;
    } cases[] = {
        {"telephone heading", lineOf(t.info[0], "تلفن" ZWNJ "های تماس"), "تلفن" ZWNJ "های تماس", false},
        {"social heading", lineOf(t.info[0], "شبکه" ZWNJ "های اجتماعی"), "شبکه" ZWNJ "های اجتماعی", false},
        // The footer's versions follow; the engine's comes from the engine.
        {"footer", drive::TextOf(t.footer()), "قدرت" ZWNJ "گرفته از RustDesk روی سرورهای اختصاصی تاویک  ·  RustDesk ",
         true},
    };
    for (const auto& c : cases) {
        const std::string& shown = c.shown;
        if (c.prefixOnly)
            EXPECT_TRUE(startsWith(shown, c.text)) << c.what << ": " << shown;
        else
            EXPECT_EQ(shown, c.text) << c.what;
    }
    // The link text inside the SysLink's markup, between its anchor's tags.
    const std::string markup = drive::TextOf(t.info[1]);
    EXPECT_NE(markup.find("\">وب" ZWNJ "سایت</a>"), std::string::npos) << markup;
}

// Screen readers: the logo and the three cards have names; the badge's changes are announced
// as a live region, once for each change and not on the rounds that leave it as it is. Its name
// is its text without the leading dot where the system keeps dynamic annotations (not Wine 8).
TEST(SupportWindowReading, NamesAndBadgeAnnouncements) {
    TempDir profile;
    rendezvous::Listener listener;
    // Suspended: the hook is in place before the window exists.
    LauncherProcess app(profile, {{"TAVIK_DEMO_GETID", "fail"}}, "", LauncherProcess::kSuspended);
    ASSERT_TRUE(app.started());
    drive::LiveRegionEvents events(app.pid());
    ASSERT_TRUE(events.ok());
    app.resume();
    HWND mw = app.findWindow();
    ASSERT_NE(mw, nullptr);
    Tree t = readTree(mw);
    ASSERT_TRUE(t.ok());

    struct Named {
        const char* what;
        HWND control;
        const char* name;
    } named[] = {
        {"logo", t.logo(), "لوگوی تاویک"},
        {"ID card", t.idCard(), "شناسه پشتیبانی"},
        {"password card", t.passCard(), "رمز عبور"},
        {"new password button", t.pass[2], "رمز جدید"},
        {"info card", t.infoCard(), "اطلاعات تماس"},
    };
    for (const auto& n : named)
        EXPECT_EQ(drive::AccessibleName(n.control).value_or("(no name)"), n.name) << n.what;

    // Connecting, then the first round's answer: no listener, so disconnected.
    const std::string offline = "● قطع از سرور تاویک", online = "● متصل به سرور تاویک";
    auto waitBadge = [&](const std::string& want, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (drive::TextOf(t.badge()) != want && std::chrono::steady_clock::now() < end)
            events.pumpFor(100ms);
        return drive::TextOf(t.badge()) == want;
    };
    ASSERT_TRUE(waitBadge(offline, 20s)) << drive::TextOf(t.badge());
    // Rounds come every second while no ID is known: three of them leave the text as it is.
    events.pumpFor(3500ms);
    EXPECT_EQ(events.count(t.badge()), 1);

    ASSERT_TRUE(listener.start()) << "port 21116 is taken";
    ASSERT_TRUE(waitBadge(online, 10s)) << drive::TextOf(t.badge());
    events.pumpFor(2500ms);
    EXPECT_EQ(events.count(t.badge()), 2);
    // Nothing else in the window calls itself a live region.
    EXPECT_EQ(events.total(), events.count(t.badge()));

    // Read with its state either way: without its dot where the system keeps the name the window
    // gives by dynamic annotation, as its text stands where it keeps none (Wine 8's oleacc).
    EXPECT_EQ(drive::AccessibleName(t.badge()).value_or("(no name)"),
              drive::AnnotationsSupported() ? "متصل به سرور تاویک" : online);
}

}  // namespace
