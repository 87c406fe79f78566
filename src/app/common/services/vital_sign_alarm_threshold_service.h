#pragma once

#include "toolkit/controller.h"

namespace qv {

// Per-ward cache of heart-rate and respiration limits. Registered once at start.
class VitalSignAlarmThresholdService : public Controller
{
    Q_OBJECT

public:
    static VitalSignAlarmThresholdService& ensureRegistered();

    // Synchronous and never fails: forgets every cached ward and device and the threshold-command
    // session.
    void clearSession();

    [[nodiscard]] quint64 sessionCounter() const
    {
        return m_session;
    }

private:
    quint64 m_session = 0;
};

} // namespace qv
