#pragma once
// The ui module's entry: builds the support window and runs its message loop on the calling
// thread (the process's main thread).

#include "base/result.h"

namespace ui {

// Returns an error only when the password cannot be provided or the window cannot be created;
// otherwise no error once the message loop has ended.
base::Error Run();

}  // namespace ui
