#pragma once

#include "alarm_sound_player.h"

#include <QString>

#include <functional>

namespace qv::engine {
class BinaryMessenger;
}

namespace qv {

// Raises, re-asserts and restores the system output volume through the runner's native channel.
// No messenger, no handler or an error reply is a failure.
class PlatformAlarmSystemVolumeController : public AlarmSystemVolumeController
{
public:
    static constexpr const char* channelName = "com.velbrook.app/windows_native";

    // The messenger is looked up at every call (the engine's, absent in plain tests).
    using MessengerSource = std::function<engine::BinaryMessenger*()>;

    explicit PlatformAlarmSystemVolumeController(MessengerSource messenger);

    QCoro::Task<> acquireMaximumVolume() override;
    QCoro::Task<> enforceMaximumVolume() override;
    QCoro::Task<> releaseMaximumVolume() override;

private:
    QCoro::Task<> invoke(QString method);

    MessengerSource m_messenger;
};

} // namespace qv
