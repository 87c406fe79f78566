#pragma once

#include "common/entities/settings/setting_records.h"
#include "toolkit/controller.h"
#include "toolkit/date_time.h"

#include <QByteArray>
#include <QStringList>

#include <QCoroTask>

#include <functional>

namespace qv {

// Sends alarm-threshold commands (type 75) to devices and waits for their acknowledgements.
class AlarmThreshold75CommandService : public Controller
{
    Q_OBJECT

public:
    using OnlineDevices = std::function<QStringList(const DateTime& now)>;
    using Publish = std::function<QCoro::Task<>(const QString& topic, const QByteArray& bytes, int qos)>;

    AlarmThreshold75CommandService(OnlineDevices onlineDevices, Publish publish)
        : m_onlineDevices(std::move(onlineDevices))
        , m_publish(std::move(publish))
    {
    }

    // The first call creates and registers the service; later calls ignore their arguments.
    static AlarmThreshold75CommandService& ensureRegistered(OnlineDevices onlineDevices, Publish publish);

    // Brings the device's own limits, as the server resolves them for its ward, onto the device.
    // The queue, the server lookup and the send are not in place yet: every request completes at
    // once and sends nothing.
    QCoro::Task<> syncDevice(QString sn, VitalSignAlarmThresholdSettingModel thresholds, bool inheritedOnly = false);

    // Starts a new command generation and forgets every queue and state of the old one.
    void clearSession();

    [[nodiscard]] quint64 generation() const
    {
        return m_generation;
    }

private:
    OnlineDevices m_onlineDevices;
    Publish m_publish;
    quint64 m_generation = 0;
};

} // namespace qv
