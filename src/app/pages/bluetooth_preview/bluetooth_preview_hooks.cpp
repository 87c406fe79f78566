/*
 * Registers a factory for the Bluetooth preview page by copying the frame's current hooks, filling
 * slot 4 and storing the copy back, so the other slots keep their entries.
 */
#include "bluetooth_preview_hooks.h"

#include "bluetooth_preview_page.h"
#include "pages/application/application_frame_hooks.h"

namespace qv {

namespace {

constexpr int bluetoothPreviewPageIndex = 4;

} // namespace

void installBluetoothPreviewPageHooks()
{
    ApplicationFrameHooks hooks = applicationFrameHooks();
    hooks.pages[bluetoothPreviewPageIndex] = [](const Observable<bool>& active) -> QWidget* {
        return new BluetoothPreviewPage(BluetoothPreviewPage::Options{}, &active);
    };
    setApplicationFrameHooks(std::move(hooks));
}

} // namespace qv
