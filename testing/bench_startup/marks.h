#pragma once
// Start-up marks of the benchmark's own programs (the traced launcher and the minimal window):
// QueryPerformanceCounter ticks, which every process of the machine reads from one clock, kept
// in memory and written to the file named in TAVIK_BENCH_MARKS ("<step>\t<ticks>" lines after a
// "frequency\t<ticks per second>" line). Without that variable nothing is written. With
// TAVIK_BENCH_DEBUGSTR set, each mark also goes to OutputDebugString (for a traced Wine run).
//
// Threading: any thread.

namespace bench {

void Mark(const char* step);
// Writes the marks so far (each call writes them all again); best effort.
void WriteMarks();

}  // namespace bench
