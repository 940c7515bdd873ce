#pragma once
// Resource numbers shared by the .rc files and the code that reads the resources back.

#define IDI_APP_ICON 1

#define IDR_ENGINE_ARCHIVE 101
#define IDR_FONT_REGULAR 102
#define IDR_FONT_BOLD 103
#define IDR_ICON_FILE 104
#define IDR_UIASSET_LOGO 105
#define IDR_ENGINE_ARCHIVE_SHA256 106
