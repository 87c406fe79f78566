/*
 * Tests a status tone for a running update, case-sensitively once it is trimmed.
 */
#include "firmware_ota_ui_status.h"

namespace qv {

bool FirmwareOtaUiStatus::isUpdatingTone(const QString& tone)
{
    const QString trimmed = tone.trimmed();
    return trimmed == u"sending" || trimmed == u"progress";
}

} // namespace qv
