#pragma once

#include "caps_lock_probe.h"

namespace qv {

// Asks the runner over its native channel; every failure reads as "unknown".
class ChannelCapsLockProbe : public CapsLockProbe
{
public:
    [[nodiscard]] QCoro::Task<std::optional<bool>> readCapsLockState() override;
};

} // namespace qv
