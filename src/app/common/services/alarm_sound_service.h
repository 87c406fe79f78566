#pragma once

#include "toolkit/controller.h"

#include <QCoroTask>

namespace qv {

// The app-wide device alarm engine. Registered once at start; the home and the alarm overlay use it.
class AlarmSoundService : public Controller
{
    Q_OBJECT

public:
    static AlarmSoundService& ensureRegistered();

    // Ends the mute, drops pending alarm work and forgets every active alarm of the session.
    QCoro::Task<> clearSessionAlarms();

    [[nodiscard]] bool isMuted() const
    {
        return m_remainingMuteSeconds > 0;
    }

private:
    int m_remainingMuteSeconds = 0;
    bool m_extendedMute = false;
    quint64 m_generation = 0;
};

} // namespace qv
