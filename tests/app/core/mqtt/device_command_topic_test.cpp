#include "core/commands/upload72_command_service.h"
#include "core/mqtt/device_command_topic.h"
#include "test_support.h"
#include "toolkit/exception.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(DeviceCommandTopic, TakesAnSnAsItIsAndRefusesOneThatWouldLeaveItsTopic)
{
    for (const QString& sn : {QStringLiteral("QV2401000101"), QStringLiteral(" QV01 "), QStringLiteral("监护-1_a.b")}) {
        SCOPED_TRACE(sn.toStdString());
        EXPECT_TRUE(isValidDeviceCommandSn(sn));
        EXPECT_EQ(deviceCommandTopic(sn), QStringLiteral("bio/") + sn);
    }
    const QString refused[] = {QString(),
                               QStringLiteral("QV01/other"),
                               QStringLiteral("QV+"),
                               QStringLiteral("#"),
                               QString(QStringLiteral("QV")) + QChar(u'\0') + QStringLiteral("1"),
                               QStringLiteral("QV\t1"),
                               QStringLiteral("QV\n"),
                               QString(QChar(0x7F)),
                               QString(QChar(0x85))};
    for (const QString& sn : refused) {
        SCOPED_TRACE(sn.toUtf8().toHex().toStdString());
        EXPECT_FALSE(isValidDeviceCommandSn(sn));
        EXPECT_THROW((void)deviceCommandTopic(sn), Exception);
    }
}

TEST(DeviceCommandTopic, TheUploadServiceFailsARefusedSnAsAFailedPublishAndSendsNothing)
{
    int published = 0;
    Upload72CommandService service(Upload72CommandService::Collaborators{
        .publish = [&published](const QString&, const QByteArray&, int) -> QCoro::Task<> {
            ++published;
            co_return;
        },
        .recordAudit = {},
    });
    service.setBatchGap(1ms);
    const Upload72CommandResult result = test::await(service.submit(
        QStringLiteral("上传"), {{QStringLiteral("QV#"), {{QStringLiteral("F"), {QStringLiteral("s")}}}}}, 1, {}));
    EXPECT_EQ(result.level, Upload72CommandPromptLevel::error);
    EXPECT_TRUE(result.message.startsWith(QStringLiteral("上传指令发送失败: "))) << result.message.toStdString();
    EXPECT_EQ(published, 0);
    EXPECT_FALSE(service.hasCurrentOperation());
}

} // namespace
} // namespace qv
