#pragma once

namespace qv {

// Puts the Bluetooth preview page into the application frame as its fifth sidebar page.
void installBluetoothPreviewPageHooks();

} // namespace qv
