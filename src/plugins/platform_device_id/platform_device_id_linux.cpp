/*
 * Reports the machine's unique id as Qt finds it, asking again at each call.
 */
#include "platform_device_id_linux.h"

#include "engine/plugin_registry.h"

#include <QSysInfo>

#include <memory>

namespace qv::plugins {

void PlatformDeviceIdLinux::registerWith(engine::PluginRegistrar& registrar)
{
    registrar.publish<PlatformDeviceId>(std::make_shared<PlatformDeviceIdLinux>());
}

std::optional<QString> PlatformDeviceIdLinux::getDeviceId()
{
    const QByteArray id = QSysInfo::machineUniqueId();
    // Qt signals an undeterminable id by an empty array, which becomes nullopt here.
    if (id.isEmpty()) {
        return std::nullopt;
    }
    return QString::fromLatin1(id);
}

} // namespace qv::plugins
