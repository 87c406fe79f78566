#pragma once

#include "caps_lock_probe.h"

namespace qv {

// The X server's keyboard state (the locked Lock modifier), read through the display that Qt's
// xcb platform already holds. Answers nullopt on every other platform (Wayland, offscreen) and
// when libX11 cannot be loaded.
class X11CapsLockProbe : public CapsLockProbe
{
public:
    [[nodiscard]] QCoro::Task<std::optional<bool>> readCapsLockState() override;

    // The same read, answered at once.
    [[nodiscard]] static std::optional<bool> readNow();
};

} // namespace qv
