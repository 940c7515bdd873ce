#pragma once
// Copying a text to the clipboard, and a button's caption that tells the outcome for a while.
// What the ID and the password copies do with them is the model's (app_model.cpp).
//
// Threading: UI thread only. The caption's restore timer reaches the window through RunOnUi.

#include <windows.h>

#include <chrono>
#include <string>
#include <string_view>

namespace ui {

// How long an outcome stands on a button before its own caption comes back: a copy's, and a
// full-access run's failure.
inline constexpr auto kOutcomeShownFor = std::chrono::milliseconds(1500);

// Trims the ends and removes every tab, line break, space, no-break space and direction mark
// (LRM, RLM, PDF, LRO) wherever it stands.
std::string cleanCopyText(std::string_view text);
// Texts never put on the clipboard (after cleaning): empty, "…", "—", and the preparing text.
bool isRefusedCopyText(std::string_view cleaned);

// A secret is copied with the formats that keep it out of the clipboard history and the cloud
// clipboard.
enum class CopyPrivacy { Plain, Secret };

// Cleans text and makes it the clipboard's only content, owned by clipboardWindow (a window of
// ours). Up to five attempts 40 ms apart while another program holds the clipboard open.
// False for a refused text or when every attempt failed.
bool copyText(HWND clipboardWindow, std::string_view text, CopyPrivacy privacy = CopyPrivacy::Plain);

class Button;
// Shows caption on the button for kOutcomeShownFor, then normalCaption again (a new password's
// failure too). UI thread.
void showOutcome(HWND window, Button* button, const std::string& caption, const std::string& normalCaption);

}  // namespace ui
