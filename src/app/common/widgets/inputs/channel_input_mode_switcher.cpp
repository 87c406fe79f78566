/*
 * Starts each native input mode call as a detached task, so the caller returns without waiting and
 * sees no result.
 */
#include "channel_input_mode_switcher.h"

#include "common/services/windows_native_service.h"
#include "toolkit/detach.h"

namespace qv {

void ChannelInputModeSwitcher::setAsciiInputMode()
{
    detach(WindowsNativeService::setAsciiInputMode());
}

void ChannelInputModeSwitcher::restoreInputMode()
{
    detach(WindowsNativeService::restoreInputMode());
}

} // namespace qv
