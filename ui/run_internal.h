#pragma once
// Pieces of Run that tests reach directly.

#include <memory>
#include <string>

#include "base/handles.h"
#include "base/result.h"
#include "ui/app_model.h"

namespace ui {

// The window icon: EnsureIcon's file, else icon.ico beside the executable, in the current
// folder, or assets\icon.ico there; "icon not found" when none exists.
base::Result<base::UniqueHIcon> loadIcon();

}  // namespace ui
