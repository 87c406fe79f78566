#pragma once

#include "toolkit/controller.h"

#include <QCoroTask>

#include <chrono>

namespace qv {

// The developer MQTT check: subscribe "test/resp" and publish the fixed test payload on it.
class MqttTestController : public Controller
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kJoinSettle{1000};

    // Fails with StateError "MQTT 服务正在连接或暂不可用" without the station's MQTT client, before
    // or after the subscription.
    QCoro::Task<> joinRoom();
    QCoro::Task<> sendMessage();

    // Tests shorten the pause between subscribing and publishing.
    void setJoinSettle(std::chrono::milliseconds settle)
    {
        m_joinSettle = settle;
    }

private:
    std::chrono::milliseconds m_joinSettle = kJoinSettle;
};

} // namespace qv
