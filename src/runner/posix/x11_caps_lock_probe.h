#pragma once

#include <optional>

namespace qv::runner {

// The X server's keyboard state (the locked Lock modifier), read through the display that Qt's
// xcb platform already holds. Answers nullopt on every other platform (Wayland, offscreen) and
// when libX11 cannot be loaded.
class X11CapsLockProbe
{
public:
    [[nodiscard]] static std::optional<bool> readNow();
};

} // namespace qv::runner
