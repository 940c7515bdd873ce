#pragma once
// The full-access button: its captions and its click. The caption always comes from a service
// state asked afresh (or handed over by a refresh round that just asked), never from a flag.

#include <cstdint>
#include <string>

namespace ui {

// "Remove" when the service is installed, "install" when not.
std::string installText(bool installed);
// While busy: the removing text when the service is (still or already) there, else the
// installing text; otherwise installText(installed).
std::string installCaption(bool busy, bool installed);
// installCaption with the service state asked now (runs sc).
std::string installTextBusy(bool busy);

// One answer to "is the service installed?" and when it was asked: a ServiceAskStamp() taken
// just before the question. Stamps grow across every thread of the process, so the UI thread
// can tell an answer asked before a click or an install's end from one asked after it.
struct ServiceAnswer {
    bool installed = false;
    uint64_t askedAt = 0;
};
uint64_t ServiceAskStamp();

}  // namespace ui
