#pragma once

#include "toolkit/broadcast_stream.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

// One scan result.
struct BlePeripheral
{
    QString address;
    QString name; // the advertised name as advertised when it is not blank, otherwise the address
    QString rssi; // as the helper reports it
    QStringList serviceUuids;
};

// The notification values of one subscribed characteristic, and the failure that ends the link
// (a helper failure with a code, e.g. "not_connected" when the peripheral dropped it).
class BleValueStream
{
public:
    Subscription listen(std::function<void(const QByteArray&)> onValue,
                        std::function<void(std::exception_ptr)> onError = {})
    {
        auto values = m_values.listen(std::move(onValue));
        if (!onError) {
            return values;
        }
        auto errors = m_errors.listen(std::move(onError));
        return Subscription([values = std::make_shared<Subscription>(std::move(values)),
                             errors = std::make_shared<Subscription>(std::move(errors))]() mutable {
            values->cancel();
            errors->cancel();
        });
    }

    void addValue(const QByteArray& value)
    {
        m_values.add(value);
    }

    void addError(std::exception_ptr error)
    {
        m_errors.add(error);
    }

private:
    BroadcastStream<QByteArray> m_values;
    BroadcastStream<std::exception_ptr> m_errors;
};

// One connected peripheral.
class BleConnection
{
public:
    virtual ~BleConnection() = default;

    [[nodiscard]] virtual QString address() const = 0;
    // The stream is taken before the subscription is made, so no early value is lost.
    virtual QCoro::Task<std::shared_ptr<BleValueStream>> subscribeCharacteristic(QString characteristicUuid,
                                                                                 QString serviceUuid) = 0;
    virtual QCoro::Task<> unsubscribeCharacteristic(QString characteristicUuid, QString serviceUuid) = 0;
    virtual QCoro::Task<> writeCharacteristic(QString serviceUuid, QString characteristicUuid, QByteArray bytes) = 0;
    virtual QCoro::Task<std::optional<int>> currentMtu() = 0;
    virtual QCoro::Task<> disconnect() = 0;
};

// The station's Bluetooth LE transport. Instances hold no state: initialisation, the scanning flag
// and the last stop time are shared by the whole process.
class BleTransport
{
public:
    virtual ~BleTransport() = default;

    virtual QCoro::Task<> initialize() = 0;
    // Initialised and the radio on; otherwise StateError "蓝牙未开启".
    virtual QCoro::Task<> ensureReady() = 0;
    virtual QCoro::Task<> startScanning() = 0;
    virtual QCoro::Task<> stopScanning() = 0;
    // Every scan result the helper reports, without de-duplication, and the failures that end a
    // running scan behind the caller's back (the helper process died): without them a dead scan
    // reads as an empty neighbourhood.
    virtual Subscription scanStream(std::function<void(const BlePeripheral&)> listener,
                                    std::function<void(std::exception_ptr)> onError = {}) = 0;
    virtual QCoro::Task<std::shared_ptr<BleConnection>> connect(QString address) = 0;
};

// The transport of this platform: the helper-process transport.
[[nodiscard]] std::unique_ptr<BleTransport> createPlatformBleTransport();

} // namespace qv
