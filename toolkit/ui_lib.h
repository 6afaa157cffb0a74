// The window toolkit: DuiLib-shaped controls, skins, windows and notifications on Qt 6 Widgets.
// Every object here lives on the GUI thread and is used from it only; other threads reach a
// window solely through its HWND with SendMessageW/PostMessageW (platform/window_message.h).
// Ownership: a container owns its children, a paint manager owns the control tree of its window.
//
// The umbrella include: each part has a header of its own below.
#pragma once

#include "toolkit/ui_base.h"
#include "toolkit/ui_containers.h"
#include "toolkit/ui_controls.h"
#include "toolkit/ui_lists.h"
#include "toolkit/ui_paint_manager.h"
#include "toolkit/ui_skin_builder.h"
#include "toolkit/ui_tray_icon.h"
#include "toolkit/ui_window.h"
