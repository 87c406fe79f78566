#pragma once

#include <QCoroTask>

#include <optional>

namespace qv {

// Reads whether caps lock is on from the platform. The answer may come later than the call; the
// monitor stops waiting for it after its read time-out.
class CapsLockProbe
{
public:
    virtual ~CapsLockProbe() = default;

    // nullopt when the platform cannot tell. Never throws.
    [[nodiscard]] virtual QCoro::Task<std::optional<bool>> readCapsLockState() = 0;
};

} // namespace qv
