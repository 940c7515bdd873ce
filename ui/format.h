#pragma once
// The window's pure text and timing rules, kept apart from the widgets so tests call them
// directly.

#include <chrono>
#include <string>
#include <string_view>

namespace ui {

// The digits of id (Unicode general category Nd, any script) in groups of four from the left,
// two spaces between groups, wrapped in U+202D ... U+202C so they read left to right inside
// the mirrored window. An id without digits comes back unchanged.
std::string formatIDGroups(std::string_view id);

// True for a code point of general category Nd (Unicode 15.0).
bool IsDecimalDigit(char32_t c);

// formatIDGroups(rawID) when rawID is not empty, else the dash placeholder.
std::string initialIDText(const std::string& rawID);

// The footer with the engine's version and this launcher's version.
std::string footerText(const std::string& engineVersion);

// How long the refresh loop sleeps before round i (0 runs at once): 1 s while no ID is known
// for the first 20 rounds, 3 s once one is or from round 20 on.
std::chrono::milliseconds RoundPeriod(int round, bool idKnown);

}  // namespace ui
