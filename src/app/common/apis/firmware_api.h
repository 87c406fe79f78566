#pragma once

#include "common/entities/ops/firmware_release.h"

#include <QString>

#include <QCoroTask>

#include <cstdint>

namespace qv {

// The latest published device firmware release.
class FirmwareAPI
{
public:
    FirmwareAPI() = delete;

    // Silent. Throws NoPublishedFirmwareReleaseException when the server has no published release,
    // else Exception "获取最新固件版本失败: " + the reason for any other failure.
    static QCoro::Task<FirmwareReleaseInfo> getLatestReleaseInfo();

    [[nodiscard]] static bool isNoPublishedReleaseError(std::int64_t code, const QString& message);
};

} // namespace qv
