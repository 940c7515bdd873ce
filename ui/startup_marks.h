#pragma once
// Marks along the way to the window's first paint, for the start-up benchmark's traced copy of
// the launcher (testing/bench_startup). The shipped launcher sets no recorder, so a mark costs
// a test of a null pointer.
//
// Threading: the recorder is set once, before Run; marks come from the UI thread.

namespace ui {

using StartupMarkRecorder = void (*)(const char* step);

void SetStartupMarkRecorder(StartupMarkRecorder recorder);
// `step` names what has just ended; a string literal.
void StartupMark(const char* step);

}  // namespace ui
