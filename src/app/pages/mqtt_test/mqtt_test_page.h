#pragma once

#include <QWidget>

#include <memory>

namespace qv {

class MqttTestController;

// The developer page of route "/mqtt_test": a top bar "mqtt_test", an input box and the buttons
// "加入频道" and "发送消息".
class MqttTestPage : public QWidget
{
    Q_OBJECT

public:
    explicit MqttTestPage(QWidget* parent = nullptr);
    ~MqttTestPage() override;

    [[nodiscard]] MqttTestController& controller() const
    {
        return *m_controller;
    }

private:
    std::shared_ptr<MqttTestController> m_controller;
};

} // namespace qv
