#pragma once

#include "pages/report/upload_main/upload_main_controller.h"

#include <QStringList>

namespace qv::upload {

// The private steps of the controller that tests drive directly.
struct UploadMainControllerTestPeer
{
    static void checkDeviceHeartbeat(UploadMainController& controller)
    {
        controller.checkDeviceHeartbeat();
    }

    static void applyDeviceFilters(UploadMainController& controller)
    {
        controller.applyDeviceFilters();
    }

    // Marks a device as awaited for its directory, as a request for it would.
    static void awaitDirectory(UploadMainController& controller, const QString& sn)
    {
        controller.m_directoryWaitingSns.append(sn);
        controller.setDeviceReading(sn, true);
        controller.refreshDirectoryWaitingUI();
    }

    static const QStringList& directoryWaitingSns(const UploadMainController& controller)
    {
        return controller.m_directoryWaitingSns;
    }
};

} // namespace qv::upload
