#include "core/mqtt/mqtt_log.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

// Command topics name the device they go to; a log line must not carry the full serial.
TEST(MqttLog, MasksTheSerialOfCommandTopicsOnly)
{
    struct Case
    {
        const char* name;
        QString topic;
        QString logged;
    };

    const std::vector<Case> cases = {
        {"command topic", QStringLiteral("bio/QV24100001"), QStringLiteral("bio/DEV-****0001")},
        {"short serial", QStringLiteral("bio/AB"), QStringLiteral("bio/DEV-****AB")},
        {"station broadcast", QStringLiteral("client/broadcast"), QStringLiteral("client/broadcast")},
        {"prefix only inside the topic", QStringLiteral("x/bio/QV24100001"), QStringLiteral("x/bio/QV24100001")},
        {"test topic", QStringLiteral("test/resp"), QStringLiteral("test/resp")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MqttLog::topic(c.topic), c.logged);
    }
}

} // namespace
} // namespace qv
