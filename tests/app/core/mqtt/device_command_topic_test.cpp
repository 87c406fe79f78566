#include "core/mqtt/device_command_topic.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(DeviceCommandTopic, RefusesSnsThatWouldLeaveTheDevicesTopic)
{
    const std::pair<QString, std::optional<QString>> rows[] = {
        {QStringLiteral("QV2401000101"), QStringLiteral("bio/QV2401000101")},
        {QStringLiteral(" QV1 "), QStringLiteral("bio/ QV1 ")}, // kept as given
        {QStringLiteral("床旁-01"), QStringLiteral("bio/床旁-01")},
        {QString(), std::nullopt},
        {QStringLiteral("QV/other"), std::nullopt},
        {QStringLiteral("QV+"), std::nullopt},
        {QStringLiteral("#"), std::nullopt},
        {QStringLiteral("QV") + QChar(0), std::nullopt},
        {QStringLiteral("QV\n1"), std::nullopt},
        {QStringLiteral("QV\x7f"), std::nullopt},
    };
    for (const auto& [sn, topic] : rows) {
        SCOPED_TRACE(sn.toStdString());
        EXPECT_EQ(deviceCommandTopic(sn), topic);
    }
}

} // namespace
} // namespace qv
