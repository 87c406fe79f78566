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
    const auto buildOthers = hooks.buildPage;
    hooks.buildPage = [buildOthers](int index, const Observable<bool>& active) -> QWidget* {
        if (index != bluetoothPreviewPageIndex) {
            return buildOthers(index, active);
        }
        return new BluetoothPreviewPage(BluetoothPreviewPage::Options{}, &active);
    };
    setApplicationFrameHooks(std::move(hooks));
}

} // namespace qv
