#pragma once
// The window's widgets on plain Win32, one file each in ui/widgets/: labels (STATIC) and badges,
// blocks of lines in one STATIC, push buttons, panels (which may draw their names), an image
// view, a link label (SysLink) and the main window that owns them, their host, with the message
// loop it runs in.
// Containers (the main window and panels) answer their children's WM_COMMAND, WM_CTLCOLOR*,
// WM_DRAWITEM and WM_NOTIFY. Sizes are 96-DPI units unless a name says pixels; fonts are made
// per dpi from the window's font family.
//
// Threading: UI thread only.

#include "ui/widgets/button.h"
#include "ui/widgets/container.h"
#include "ui/widgets/image_view.h"
#include "ui/widgets/label.h"
#include "ui/widgets/link_label.h"
#include "ui/widgets/main_window.h"
#include "ui/widgets/message_loop.h"
#include "ui/widgets/panel.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/widget.h"
#include "ui/widgets/widget_host.h"
