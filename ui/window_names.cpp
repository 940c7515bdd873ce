// What screen readers read for the support window's parts. Narrator and the others read a
// control's window text: right for the labels, the text blocks and the buttons, but the logo
// shows none, a card's text is its name (drawn as its caption, or not at all: the contact card)
// and needs the role of a group, and the badge's text begins with a dot that would be read as
// "black circle".

#include "base/utf.h"
#include "ui/app_model.h"
#include "ui/run_internal.h"
#include "ui/texts.h"
#include "ui/widgets/accessibility.h"

namespace ui {

void nameForReaders(appModel& m, ImageView& logo) {
    accessibility::NameControl(logo.hwnd(), base::Widen(texts::kLogoName), ROLE_SYSTEM_GRAPHIC);
    // The cards' names are set with them (Panel::setName).
    for (Panel* card : {m.idCard, m.passCard, m.infoCard})
        if (card)
            (void)accessibility::SetRole(card->hwnd(), ROLE_SYSTEM_GROUPING);
    // The connection's state, announced as it changes.
    if (m.badgeLabel)
        m.badgeLabel->setLiveRegion();
}

}  // namespace ui
