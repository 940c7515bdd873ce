#include "ui/refresh.h"

#include "ui/app_model.h"
#include "ui/format.h"
#include "ui/texts.h"
#include "ui/ui_thread.h"

namespace ui {

void RunRefreshRounds(const RefreshSources& s, int rounds) {
    // Once seen, an ID is never taken back: only non-empty answers replace it.
    std::string last = s.getID();
    for (int i = 0; rounds < 0 || i < rounds; ++i) {
        if (i > 0)
            s.sleep(RoundPeriod(i, !last.empty()));
        if (!s.hasWindow())
            continue;
        std::string id = s.getID();
        if (!s.isServerAlive())
            s.ensureServerRunning();
        bool online = s.probeServer();
        if (!id.empty())
            last = id;
        bool installed = s.isInstalled();
        s.deliver(RefreshResult{last, online, installed});
    }
}

void applyRefresh(appModel& m, const RefreshResult& r) {
    m.rawID = r.id;
    if (m.idLabel) {
        if (!r.id.empty()) {
            m.idLabel->setText(formatIDGroups(r.id));
            m.idLabel->setColor(idGreen);
        } else {
            m.idLabel->setText(texts::kPreparingText);
            m.idLabel->setColor(mutedColor);
        }
    }
    if (m.passLabel) {
        m.passLabel->setText(m.password);
        m.passLabel->setColor(titleColor);
    }
    m.online = r.online;
    if (m.badgeLabel) {
        m.badgeLabel->setText(r.online ? texts::kBadgeOnline : texts::kBadgeOffline);
        m.badgeLabel->setColor(r.online ? onlineGreen : offlineRed);
    }
    m.refreshInstallBtnWith(r.installed);
}

}  // namespace ui
