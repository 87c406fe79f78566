#include "mqtt_test_controller.h"

#include "core/mqtt/mqtt_service.h"
#include "global/global.h"

#include <QStringList>

#include <QCoroTimer>

namespace qv {

QCoro::Task<> MqttTestController::joinRoom()
{
    const std::chrono::milliseconds settle = m_joinSettle;
    QStringList topics;
    topics.append(QString::fromLatin1("test/resp"));
    co_await Global::mqtt().subscribeMany(std::move(topics));
    co_await QCoro::sleepFor(settle);
    // The client may have gone while waiting; mqtt() then fails with the same state error.
    co_await Global::mqtt().publishHex();
}

QCoro::Task<> MqttTestController::sendMessage()
{
    co_await Global::mqtt().publishHex();
}

} // namespace qv
