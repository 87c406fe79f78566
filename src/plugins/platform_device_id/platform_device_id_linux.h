#pragma once

#include "platform_device_id.h"

namespace qv::engine {
class PluginRegistrar;
}

namespace qv::plugins {

// The machine id of the system (/etc/machine-id or the D-Bus machine id) through Qt.
class PlatformDeviceIdLinux : public PlatformDeviceId
{
public:
    static void registerWith(engine::PluginRegistrar& registrar);

    [[nodiscard]] std::optional<QString> getDeviceId() override;
};

} // namespace qv::plugins
