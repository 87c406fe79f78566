#pragma once

// What the engine library offers the Win32 runner beyond its portable interface (engine/engine.h).

#include "engine/engine.h"

#include <windows.h>

namespace qv::engine::win32 {

// The DPI of a monitor (96 when it cannot be asked).
unsigned dpiForMonitor(HMONITOR monitor);

// The window of the engine's view, to place as the runner window's content.
HWND viewWindow(ViewController& controller);

// Offers a top-level window message to the engine first; true when it handled it, with its result.
bool handleTopLevelWindowMessage(
    ViewController& controller, HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);

void reloadSystemFonts(Engine& engine);

// Rebinds the engine's own output streams after a console was attached.
void resynchronizeOutputStreams();

} // namespace qv::engine::win32
