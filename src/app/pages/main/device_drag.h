#pragma once

#include "common/entities/org/org_records.h"

#include <QString>

#include <optional>

class QDropEvent;
class QMimeData;

namespace qv {

struct MainState;

// Drag and drop of device cards. The data carries only the device's id; a drop resolves it in the
// home's loaded lists, so a record is never taken from the drag's data itself.
class DeviceDrag
{
public:
    static inline const QString kMimeType = QStringLiteral("application/x-quorvin-device-id");

    [[nodiscard]] static QMimeData* makeMimeData(const DeviceModel& device);

    // The loaded device a drop carries, or none: drops from another program (no drag source in this
    // process), without the device type or with an id the home does not show are refused.
    [[nodiscard]] static std::optional<DeviceModel> resolveDrop(const QDropEvent& event, const MainState& state);
    [[nodiscard]] static std::optional<DeviceModel>
    resolveDrop(const QMimeData* data, bool startedInThisProcess, const MainState& state);
};

} // namespace qv
