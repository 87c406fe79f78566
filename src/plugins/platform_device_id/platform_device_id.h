#pragma once

#include <QString>

#include <optional>

namespace qv::plugins {

// The identifier of this computer, as the platform reports it.
class PlatformDeviceId
{
public:
    static constexpr const char* registrarName = "platform_device_id";

    virtual ~PlatformDeviceId() = default;

    // nullopt when the platform has no identifier; throws (qv::Exception or any std::exception)
    // when asking the platform fails.
    [[nodiscard]] virtual std::optional<QString> getDeviceId() = 0;
};

} // namespace qv::plugins
