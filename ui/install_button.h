#pragma once
// The full-access button: its captions and its click. The caption always comes from a service
// state asked afresh (or handed over by a refresh round that just asked), never from a flag.

#include <string>

namespace ui {

// "Remove" when the service is installed, "install" when not.
std::string installText(bool installed);
// While busy: the removing text when the service is (still or already) there, else the
// installing text; otherwise installText(installed).
std::string installCaption(bool busy, bool installed);
// installCaption with the service state asked now (runs sc).
std::string installTextBusy(bool busy);

}  // namespace ui
