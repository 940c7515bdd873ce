/*
 * Hands start-up marks synchronously to one process-wide recorder.
 */
#include "ui/startup_marks.h"

namespace ui {
namespace {

StartupMarkRecorder gRecorder = nullptr;

}  // namespace

// A later call replaces the recorder; null turns marks off.
void SetStartupMarkRecorder(StartupMarkRecorder recorder) { gRecorder = recorder; }

void StartupMark(const char* step) {
    if (gRecorder)
        gRecorder(step);
}

}  // namespace ui
