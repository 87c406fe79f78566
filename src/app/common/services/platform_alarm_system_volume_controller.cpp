/*
 * Sends three volume requests to the platform over a method channel and turns the callback reply
 * into a coroutine that returns on success and throws Exception otherwise. The public methods
 * differ only in the method name handed to invoke, which finds the messenger, parks on a gate
 * until the reply arrives, then maps the reply's kind to a result.
 */
#include "platform_alarm_system_volume_controller.h"

#include "engine/messenger.h"
#include "toolkit/exception.h"
#include "toolkit/gate.h"

#include <memory>
#include <optional>

namespace qv {

PlatformAlarmSystemVolumeController::PlatformAlarmSystemVolumeController(MessengerSource messenger)
    : m_messenger(std::move(messenger))
{
}

QCoro::Task<> PlatformAlarmSystemVolumeController::acquireMaximumVolume()
{
    return invoke(QStringLiteral("acquireAlarmMaximumVolume"));
}

QCoro::Task<> PlatformAlarmSystemVolumeController::enforceMaximumVolume()
{
    return invoke(QStringLiteral("enforceAlarmMaximumVolume"));
}

QCoro::Task<> PlatformAlarmSystemVolumeController::releaseMaximumVolume()
{
    return invoke(QStringLiteral("releaseAlarmMaximumVolume"));
}

QCoro::Task<> PlatformAlarmSystemVolumeController::invoke(QString method)
{
    // An empty source counts the same as a source that gives null: both end in the exception
    // below.
    engine::BinaryMessenger* messenger = m_messenger ? m_messenger() : nullptr;
    if (messenger == nullptr) {
        throw Exception(QStringLiteral("no native channel for ") + method);
    }

    struct Pending
    {
        Gate gate;
        std::optional<engine::MethodReply> reply;
    };

    // The reply may come after this controller is gone (a call cut off by its time limit).
    auto pending = std::make_shared<Pending>();
    engine::MethodChannel channel(*messenger, channelName);
    channel.invokeMethod(method.toStdString(), {}, [pending](const engine::MethodReply& reply) {
        // A second reply is dropped, so the one the waiter refers to is not overwritten.
        if (pending->gate.isOpen()) {
            return;
        }
        pending->reply = reply;
        // Opened only after the reply is stored, because the resumed coroutine dereferences it
        // unchecked.
        pending->gate.open();
    });
    co_await pending->gate.wait();
    const engine::MethodReply& reply = *pending->reply;
    switch (reply.kind) {
    case engine::MethodReply::Kind::Success:
        co_return;
    case engine::MethodReply::Kind::Error:
        throw Exception(QString::fromStdString(reply.error.code));
    case engine::MethodReply::Kind::NotImplemented:
        throw Exception(QStringLiteral("no native handler for ") + method);
    }
}

} // namespace qv
