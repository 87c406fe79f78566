#pragma once

#include "common/utils/sm4/app_sm4_interceptor.h"

namespace qv {

// Connects the lower layers to the station once at start-up: the HTTP client's request gate,
// sign-in headers, failure observer and installation id; the user API's warning toast and profile
// store; the emergency audit queue's mode and client key; the idle logout's signed-in user, pages,
// logout and warning; the Bluetooth LE sessions' publishing of device information and command
// replies, and the edition.
void installAppHooks();

// Authorization (while signed in outside emergency mode), X-DeviceType and X-DeviceName.
[[nodiscard]] AppSm4Headers appAuthHeaders();

} // namespace qv
