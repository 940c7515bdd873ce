// Stands in for the engine's flutter_windows.dll and librustdesk.dll: the launcher only checks
// that they exist (and the size of librustdesk.dll), it never loads them.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, void*) { return TRUE; }

extern "C" __declspec(dllexport) int TavikDemoStub() { return 42; }
