#include "global/global.h"
#include "toolkit/exception.h"

#include <gtest/gtest.h>

namespace {

TEST(GlobalEdition, ResolvesEditionAndDisplayName)
{
    EXPECT_EQ(qv::Global::resolveEdition(QStringLiteral("SIMPLE")), qv::AppEdition::simple);
    EXPECT_EQ(qv::Global::resolveEdition(QStringLiteral("full")), qv::AppEdition::full);
    EXPECT_EQ(qv::Global::resolveEdition(QStringLiteral("anything")), qv::AppEdition::full);
    EXPECT_EQ(qv::Global::resolveDisplayName(QStringLiteral("  "), qv::AppEdition::full), QStringLiteral("Korlith"));
    EXPECT_EQ(qv::Global::resolveDisplayName(QString(), qv::AppEdition::simple), QStringLiteral("Tavrin"));
    EXPECT_EQ(qv::Global::resolveDisplayName(QStringLiteral(" Ward A "), qv::AppEdition::simple),
              QStringLiteral("Ward A"));
}

TEST(GlobalClientKey, BuildsFromTheDeviceNameOrFromTimeAndRandomBytes)
{
    const QByteArray random = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    EXPECT_EQ(qv::Global::buildClientKey(QStringLiteral(" Ward PC #3 "), 1, random), QStringLiteral("windows-Ward-PC--3"));
    EXPECT_EQ(qv::Global::buildClientKey(QStringLiteral("a.b_c-D"), 1, random), QStringLiteral("windows-a.b_c-D"));
    EXPECT_EQ(qv::Global::buildClientKey(QString(200, QLatin1Char('x')), 1, random).size(), 8 + 96);
    EXPECT_EQ(qv::Global::buildClientKey(QStringLiteral("   "), 1700000000000, random),
              QStringLiteral("windows-1700000000000-00112233445566778899aabbccddeeff"));
    EXPECT_EQ(qv::Global::buildClientKey(QStringLiteral("病房"), 1, random), QStringLiteral("windows---"));
}

TEST(GlobalMqtt, WithoutAClientTheAccessorFailsWithTheUserText)
{
    try {
        qv::Global::mqtt();
        FAIL() << "expected a state error";
    } catch (const qv::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("MQTT 服务正在连接或暂不可用"));
    }
}

} // namespace
