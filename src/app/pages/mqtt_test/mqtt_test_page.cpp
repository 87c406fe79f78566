/*
 * Builds a small page by hand: a title bar, a text box and two buttons that start coroutines of an
 * MQTT controller. The constructor first makes sure a controller is registered, then takes a
 * shared pointer to it, and the buttons' actions work through that pointer.
 */
#include "mqtt_test_page.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/device_button.h"
#include "mqtt_test_controller.h"
#include "toolkit/service_registry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace qv {

MqttTestPage::MqttTestPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mqtt-test-page"));
    // The page registers its own controller; it goes when the page goes.
    if (!registry().isRegistered<MqttTestController>()) {
        // A controller registered earlier is reused, so put() runs just when the type is not there
        // yet. The lookup below relies on this step.
        registry().put(std::make_shared<MqttTestController>());
    }
    m_controller = registry().findShared<MqttTestController>();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("mqtt_test"), this);
    title->setObjectName(QStringLiteral("mqtt-test-title"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(AppTheme::font(20, QFont::DemiBold));
    title->setFixedHeight(56);
    title->setStyleSheet(QStringLiteral("background: white; border-bottom: 1px solid #E5E7EB;"));
    layout->addWidget(title);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    auto* input = new QLineEdit(this);
    input->setObjectName(QStringLiteral("mqtt-test-input"));
    input->setFixedSize(static_cast<int>(AppScale::w(100)), static_cast<int>(AppScale::h(44)));
    input->setStyleSheet(QStringLiteral("border: 1px solid black;"));
    row->addWidget(input);
    // Captures the page and the row by reference, which is sound because it is called just within
    // this constructor. The key becomes the object name by which a button can be found.
    const auto addButton = [&](const char* key, const QString& text, TapAction action) {
        DeviceButtonOptions options;
        options.text = text;
        options.fontFamily = QStringLiteral("SourceHanSans");
        options.lockDuration = std::chrono::milliseconds(600);
        options.onPressed = std::move(action);
        auto* button = new DeviceButton(options, this);
        button->setObjectName(QString::fromLatin1(key));
        row->addWidget(button);
    };
    // The actions capture a shared pointer and not the page, so the controller lives as long as a
    // button still holds its action.
    const std::shared_ptr<MqttTestController> controller = m_controller;
    addButton("mqtt-test-join", QStringLiteral("加入频道"), [controller] { return controller->joinRoom(); });
    addButton("mqtt-test-send", QStringLiteral("发送消息"), [controller] { return controller->sendMessage(); });
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
}

MqttTestPage::~MqttTestPage() = default;

} // namespace qv
