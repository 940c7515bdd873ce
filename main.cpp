// Program entry: the entry logic (DLL search, single instance, failure record) around the
// support window.
#include "entry.h"
#include "ui/ui.h"

int main() { return launcher::RunLauncher(ui::Run); }
