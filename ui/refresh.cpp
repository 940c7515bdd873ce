#include "ui/refresh.h"

#include "ui/app_model.h"
#include "ui/format.h"
#include "ui/texts.h"
#include "ui/ui_thread.h"

namespace ui {

// A round hands over what it knows as soon as it knows it: the badge (and an ID already known)
// once the probe has answered, then the service state and an ID not known before. Such an ID is
// asked once the engine's tree is in place (a first start deploys it in round 0) and
// goes out before the server is looked after. A server start that another task is doing is left
// to it: waiting for it (extraction, the start, up to 8 s until alive) held the first ID and the
// badge back by seconds. While the window is hidden a round sends nothing to the rendezvous
// server: the badge, the probe's only reader, cannot be seen. The start-up call ends round 0:
// the badge and an ID the engine can tell are out before it, and it takes the round's own
// server check's place.
void RunRefreshRounds(const RefreshSources& s, int rounds) {
    // Once seen, an ID is never taken back: only non-empty answers replace it.
    std::string last = s.getID();
    // The last probe's answer; a round while the window is hidden hands it on unchanged.
    bool online = false;
    for (int i = 0; rounds < 0 || i < rounds; ++i) {
        // The start-up call goes out whatever the round does before it.
        const bool startUpNow = i == 0 && s.startUp;
        if (i > 0)
            s.sleep(RoundPeriod(i, !last.empty()));
        if (!s.hasWindow()) {
            if (startUpNow)
                s.startUp();
            continue;
        }
        const bool idKnown = !last.empty();
        if (idKnown) {
            std::string id = s.getID();  // the cached ID: a file read
            if (!id.empty())
                last = id;
        }
        if (s.windowShown()) {
            online = s.probeServer();
            s.deliver(RefreshResult{last, online, std::nullopt});
        }

        ServiceAnswer service;
        service.askedAt = ServiceAskStamp();
        service.state = s.fullAccessState();
        bool engineThere = true;
        if (!idKnown) {
            engineThere = s.ensureEngine();
            std::string id = s.getID();
            if (!id.empty())
                last = id;
        }
        s.deliver(RefreshResult{last, online, service});
        // Without the engine's tree EnsureServerRunning would stop at the same step.
        if (startUpNow)
            s.startUp();
        else if (engineThere && !s.serverStartInProgress() && !s.isServerAlive())
            s.ensureServerRunning();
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
    if (r.service)
        m.showServiceAnswer(*r.service);
}

}  // namespace ui
