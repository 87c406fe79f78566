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
