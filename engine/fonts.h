#pragma once
// The font and icon resources written into the root folder, and process-private font
// registration. EnsureFonts and EnsureIcon are declared in engine.h.

#include <string>

namespace engine {

inline constexpr const char* kFontFamily = "Vazirmatn";

// Registers the font file for this process only (FR_PRIVATE); best effort, the result of
// AddFontResourceExW is dropped.
void addFont(const std::string& path);

std::string fontsDir();

}  // namespace engine
