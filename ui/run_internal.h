#pragma once
// Pieces of Run that tests reach directly.

#include <memory>
#include <string>

#include "base/handles.h"
#include "base/result.h"
#include "ui/app_model.h"

namespace ui {

// What screen readers read for the window's parts that show no text of their own (the logo,
// the cards) and the badge, a live region (Run, step 9).
void nameForReaders(appModel& m, ImageView& logo);

}  // namespace ui
