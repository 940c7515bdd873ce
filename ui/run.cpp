// Run: prepares the model, builds the support window, wires its events, starts the two
// background tasks and runs the message loop.
//
// Threading: Run, applyTheme and every handler run on the calling (UI) thread. The engine's
// version is asked as a child process once the window shows and answered through the message
// loop, without a thread of ours (each thread costs about 1 MB under Wine); the start-up task
// and the refresh loop share one detached thread for the process's life and reach the window
// only through RunOnUi.

#include <objbase.h>

#include <thread>

#include "base/utf.h"
#include "build_config.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "ui/app_model.h"
#include "ui/format.h"
#include "ui/icons.h"
#include "ui/png.h"
#include "ui/run_internal.h"
#include "ui/startup_marks.h"
#include "ui/texts.h"
#include "ui/ui.h"
#include "ui/ui_thread.h"
#include "ui/version_footer.h"

namespace ui {

namespace {

constexpr SIZE kMinSize{420, 580};
constexpr SIZE kInitialSize{440, 620};

}  // namespace

void appModel::applyTheme(std::optional<engine::FullAccessState> service) {
    dark = true;
    if (mw)
        mw->setBackground(bgColor);
    for (Panel* card : {idCard, passCard, infoCard})
        if (card)
            card->setBackground(cardColor);
    auto colour = [](Label* l, COLORREF c) {
        if (l)
            l->setColor(c);
    };
    if (headerText) {
        headerText->setColor(0, titleColor);
        headerText->setColor(1, mutedColor);
    }
    colour(passLabel, titleColor);
    colour(badgeLabel, online ? onlineGreen : offlineRed);
    colour(idLabel, rawID.empty() ? mutedColor : idGreen);
    if (infoText)
        for (size_t i = 0; i < infoText->lineCount(); ++i)
            infoText->setColor(i, i % 2 == 0 ? headingPurple : titleColor);
    if (service)
        refreshInstallBtnWith(*service);
    else
        refreshInstallBtn();
    if (mw)
        RedrawWindow(mw->hwnd(), nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

namespace {

// Creates the window with every control of the model (hidden); logo receives the image view.
std::unique_ptr<MainWindow> buildWindow(appModel& m, ImageView** logo, std::string* error) {
    auto w = MainWindow::Create(texts::kWindowTitle, m.fontFamily, kMinSize, kInitialSize, error);
    if (!w)
        return nullptr;
    StartupMark("main window created");
    MainWindow& mw = *w;
    mw.useDarkCaption();
    mw.setBackground(bgColor);
    mw.box().margins = Margins{16, 10, 16, 12};
    mw.box().spacing = 8;

    *logo = mw.addImageView(&mw, SIZE{88, 88}, SIZE{96, 96}, bgColor);
    // Texts that never change are drawn by few windows: under Wine each child window costs a
    // few milliseconds on the way to the first paint (created, shown, painted). The cards draw
    // their names; the lines of a heading and its values share one window.
    m.headerText = mw.addTextBlock(
        &mw, {{texts::kWindowTitle, FontStyle{16, true}, titleColor}, {texts::kGuideText, FontStyle{9, false}, mutedColor}},
        mw.box().spacing);
    m.badgeLabel = mw.addBadge(&mw, texts::kBadgeConnecting, FontStyle{12, true}, offlineRed);

    m.idCard = mw.addPanel(&mw, Margins{12, 10, 12, 10}, 6);
    m.idCard->setBackground(cardColor);
    m.idCard->setName(texts::kIDCaption, true, FontStyle{8, false}, mutedColor);
    m.idLabel = mw.addLabel(m.idCard, initialIDText(m.rawID), FontStyle{36, true}, idGreen, true);
    m.idCopyBtn = mw.addButton(m.idCard, texts::kCopyIDCaption, FontStyle{9, false}, SIZE{100, 28}, HAlign::Centre);

    m.passCard = mw.addPanel(&mw, Margins{12, 8, 12, 8}, 4);
    m.passCard->setBackground(cardColor);
    m.passCard->setName(texts::kPasswordCaption, true, FontStyle{8, false}, mutedColor);
    m.passLabel = mw.addLabel(m.passCard, m.password, FontStyle{14, true}, titleColor, true);
    m.passCopyBtn =
        mw.addButton(m.passCard, texts::kCopyPasswordCaption, FontStyle{9, false}, SIZE{100, 28}, HAlign::Centre);
    m.newPassBtn =
        mw.addButton(m.passCard, texts::kNewPasswordCaption, FontStyle{9, false}, SIZE{100, 28}, HAlign::Beside);

    // The caption and the footer get their answers in step 13; until then (the window is still
    // hidden) they hold texts of the same shape, so the layout need not change.
    m.installBtn = mw.addButton(&mw, installText(false), FontStyle{10, true}, SIZE{0, 38}, HAlign::Stretch, true);
    StartupMark("cards and buttons created");
    // At its smallest the window still shows everything down to this button; the contacts and
    // the footer below it may scroll.
    mw.setKeepInView(m.installBtn);

    m.infoCard = mw.addPanel(&mw, Margins{12, 10, 12, 10}, 4);
    m.infoCard->setBackground(cardColor);
    m.infoCard->setName(texts::kInfoCardName, false, FontStyle{}, 0);
    m.infoText = mw.addTextBlock(m.infoCard,
                                 {{texts::kHoursHeading, FontStyle{10, true}, headingPurple},
                                  {build_config::kSupportHours, FontStyle{9, false}, titleColor},
                                  {texts::kPhonesHeading, FontStyle{10, true}, headingPurple},
                                  {build_config::kSupportPhones, FontStyle{9, false}, titleColor},
                                  {texts::kSocialHeading, FontStyle{10, true}, headingPurple}},
                                 m.infoCard->box().spacing);
    LinkLabel* links = mw.addLink(m.infoCard,
                                  {{texts::kLinkWebsite, build_config::kSupportWebsiteURL},
                                   {texts::kLinkTelegram, build_config::kSupportTelegramURL},
                                   {texts::kLinkWhatsApp, build_config::kSupportWhatsAppURL},
                                   {texts::kLinkInstagram, build_config::kSupportInstagramURL}},
                                  "    ", FontStyle{9, false});
    if (links)
        links->setOnActivate([](const std::string& href) { engine::OpenURL(href); });
    StartupMark("info card and link control created");

    // Spare height gathers above the footer so it sits at the bottom.
    mw.addStretch(&mw);
    m.footerLabel = mw.addLabel(&mw, footerText(engine::kVersionFallback), FontStyle{7, false}, mutedColor);

    if (!*logo || !m.headerText || !m.badgeLabel || !m.idCard || !m.idLabel || !m.idCopyBtn || !m.passCard ||
        !m.passLabel || !m.passCopyBtn || !m.newPassBtn || !m.installBtn || !m.infoCard || !m.infoText || !links || !m.footerLabel) {
        if (error)
            *error = "creating the window's controls failed";
        return nullptr;
    }
    nameForReaders(m, **logo);
    // The window's first action: Space copies the ID as soon as the window shows.
    mw.setFirstFocus(m.idCopyBtn->hwnd());
    return w;
}

}  // namespace

base::Error Run() {
    StartupMark("Run");

    // 1-4. The locked configuration (3) is written by the start-up task, whose server start
    // begins with it: nothing the window shows depends on it.
    std::string fontFamily = engine::EnsureFonts();
    StartupMark("fonts");
    auto password = engine::LoadOrCreatePassword();
    if (!password.ok())
        return password.error;
    StartupMark("password");
    // An engine that does not answer leaves the placeholder; the refresh rounds ask again.
    std::string rawID = engine::getIDWithin(kUiChildWait);
    StartupMark("ID");

    // 5. Never freed: the detached background tasks use it until the process ends.
    auto* model = new appModel();
    appModel& m = *model;
    m.password = password.value;
    m.serverPassword = password.value;  // no task runs yet
    m.dark = true;
    m.fontFamily = fontFamily;
    m.rawID = rawID;

    // 6-7. The icons come with the window (step 12): their sizes follow its dpi. theme.txt is
    // written by the start-up task: nothing here reads it. The logo's copy is written where it
    // is read, at the first paint (setImageViewPNG, EnsureUIAsset): written here as well, it was
    // written twice.

    // 8-9. COM waits until after the first paint (nothing before needs it), but ole32 is loaded
    // now, from System32: comctl32, which the window brings in, loads it (under Wine 8 while the
    // controls and the caption's icons are made), and Wine looks for such a dependency in the
    // program's folder first, where a planted ole32.dll would be taken. Not sooner: nothing
    // before the window needs it, and Windows takes it from its KnownDLLs.
    (void)LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    StartupMark("ole32");
    ImageView* logo = nullptr;
    std::string error;
    std::unique_ptr<MainWindow> window = buildWindow(m, &logo, &error);
    if (!window)
        return base::Error::Msg(error);
    m.mw = window.get();
    SetUiTarget(m.mw->hwnd());

    // 10-12.
    setImageViewPNG(logo, "logo.png");
    m.idLabel->setOnMouseDown([&m] { m.copyID(); });
    m.idCard->setOnMouseDown([&m] { m.copyID(); });
    m.passLabel->setOnMouseDown([&m] { m.copyPassword(); });
    m.passCard->setOnMouseDown([&m] { m.copyPassword(); });
    m.idCopyBtn->setOnClick([&m] { m.copyID(); });
    m.passCopyBtn->setOnClick([&m] { m.copyPassword(); });
    m.newPassBtn->setOnClick([&m] { m.onNewPasswordClicked(); });
    m.installBtn->setOnClick([&m] { m.onInstallClicked(); });
    // Never freed, as the window: a move to another dpi loads the icons again.
    auto* icons = new WindowIcons();
    (void)icons->attach(*m.mw);
    StartupMark("handlers and icons set");

    // Laid out while the answers are still on their way; a text of another height set below
    // lays the window out again.
    m.mw->fitContent();
    StartupMark("first layout");

    // 13-14. The service state comes from the Service Control Manager at once, so the caption
    // is right before the window shows.
    const engine::FullAccessState service = engine::GetFullAccessState();
    StartupMark("service state");
    m.refreshInstallBtnWith(service);
    m.applyTheme(service);
    StartupMark("theme applied");
    // Followed from before the first show, so the refresh rounds know it is shown from round 0.
    m.shown = WindowShown::Follow(*m.mw);
    // Shown and painted before what the first paint does not need: the engine's version (a
    // child process, about 40 ms of this thread under Wine, and a core taken from the window's
    // start), the background task, the tray icon (about 30 ms) and COM. The footer shows the
    // fallback until the engine's answer comes through the message loop. No message, a close
    // among them, is handled before the message loop runs anyway.
    m.mw->show();
    StartupMark("shown");
    RedrawWindow(m.mw->hwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    StartupMark("first paint");

    // Never freed, as the model: the start-up task's closure reaches it.
    auto* footer = new VersionFooter(*m.mw, *m.footerLabel, std::make_unique<engine::EngineVersionQuery>());
    StartupMark("version query started");

    // 15, before the tray icon: the refresh loop's first probe goes out beside it, and its answer
    // comes through the message loop. The start-up task is the end of the loop's round 0, after
    // the badge and the ID have gone out: on a thread of its own it ran beside round 0, and
    // under Wine a thread that has ended keeps its 1 MB stack until another one ends, so the
    // launcher idled with three stacks. On a first start the engine is deployed in round 0: the
    // footer asks its version again once the start-up task is done.
    std::thread([&m, footer] {
        m.refreshLoop([&m, footer] {
            engine::SetThemeMode("dark");  // nothing reads it back
            m.ensureServerRunning();
            (void)RunOnUi([footer] { footer->engineDeployed(); });
        });
    }).detach();
    StartupMark("tasks started");
    setupTrayAndClose(m, icons->trayIcon());
    icons->attachTray(m.tray.get());
    StartupMark("tray icon");
    // Nothing before needs COM: the logo is decoded without WIC (which initialises it for itself).
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // 16.
    m.mw->loop().run();

    // Closures still queued by the tasks are dropped from here on.
    SetUiTarget(nullptr);
    if (SUCCEEDED(com))
        CoUninitialize();
    // The window (and the icons it shows) stay until the process ends; the tasks still hold
    // the model.
    (void)window.release();
    return base::NoError();
}

}  // namespace ui
