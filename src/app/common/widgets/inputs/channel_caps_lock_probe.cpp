/*
 * Hands the native service's caps lock task straight back, adding no handling of its own.
 */
#include "channel_caps_lock_probe.h"

#include "common/services/windows_native_service.h"

namespace qv {

QCoro::Task<std::optional<bool>> ChannelCapsLockProbe::readCapsLockState()
{
    return WindowsNativeService::getCapsLockState();
}

} // namespace qv
