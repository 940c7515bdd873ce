// What screen readers read for the support window's parts. Narrator and the others read a
// control's window text: right for the labels and buttons, but the logo and the cards show
// none, and the badge's text begins with a dot that would be read as "black circle".

#include "base/utf.h"
#include "ui/app_model.h"
#include "ui/run_internal.h"
#include "ui/texts.h"
#include "ui/widgets/accessibility.h"

namespace ui {

void nameForReaders(appModel& m, ImageView& logo) {
    accessibility::NameControl(logo.hwnd(), base::Widen(texts::kLogoName), ROLE_SYSTEM_GRAPHIC);
    const std::pair<Panel*, const char*> cards[] = {
        {m.idCard, texts::kIDCaption}, {m.passCard, texts::kPasswordCaption}, {m.infoCard, texts::kInfoCardName}};
    for (const auto& [card, name] : cards)
        if (card)
            accessibility::NameControl(card->hwnd(), base::Widen(name), ROLE_SYSTEM_GROUPING);
    // The connection's state, announced as it changes.
    if (m.badgeLabel)
        m.badgeLabel->setLiveRegion();
}

}  // namespace ui
