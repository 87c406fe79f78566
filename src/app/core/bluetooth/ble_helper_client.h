#pragma once

#include "toolkit/broadcast_stream.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>

namespace qv {

// One advert seen by the helper's scan.
struct BleScanEvent
{
    QString address;
    QString name;
    QString rssi;
    QStringList serviceUuids;
};

// One notification value as the helper reports it (the "hex" or "value" field as sent).
struct BleNotificationEvent
{
    QString address;
    QString service;
    QString characteristic;
    nlohmann::ordered_json value;
};

// A link the peripheral or the radio dropped.
struct BleLinkLossEvent
{
    QString address;
    QString code;
    QString message;
};

// Starts the Bluetooth LE helper program and speaks its line protocol (ble_helper_protocol.md):
// answers are matched to requests by id, late or unknown ones dropped; every open request fails
// with "helper_exited" when the helper ends; a malformed or over-long line is logged and dropped.
class BleHelperClient : public QObject
{
    Q_OBJECT

public:
    explicit BleHelperClient(QObject* parent = nullptr);
    ~BleHelperClient() override;

    // Starts the program once; throws BleHelperError when it cannot be started.
    QCoro::Task<> start(QString program, QStringList arguments = {});
    [[nodiscard]] bool isRunning() const;
    // Ends the helper; open requests fail as on any exit.
    void stop();

    // One request; its answer's result, or BleHelperError with the helper's code and message.
    QCoro::Task<nlohmann::ordered_json> call(QString op,
                                             nlohmann::ordered_json arguments = nlohmann::ordered_json::object());

    BroadcastStream<BleScanEvent>& scanResults()
    {
        return m_scanResults;
    }

    BroadcastStream<BleNotificationEvent>& notifications()
    {
        return m_notifications;
    }

    BroadcastStream<BleLinkLossEvent>& linkLosses()
    {
        return m_linkLosses;
    }

    // The helper ended on its own (crashed or was killed), with the reason; not sent for stop().
    BroadcastStream<QString>& exits()
    {
        return m_exits;
    }

    // Lines the client refused, with the reason (for tests and the log).
    BroadcastStream<QString>& protocolErrors()
    {
        return m_protocolErrors;
    }

    // Takes helper output as it arrives on the pipe: whole lines are handled, the rest kept.
    void processOutput(const QByteArray& bytes);

    // Refuse lines longer than this (tests shorten it).
    void setMaxLineLength(std::size_t length)
    {
        m_maxLineLength = length;
    }

private:
    struct Pending;

    void readOutput();
    void handleLine(const QByteArray& line);
    void handleEvent(const nlohmann::ordered_json& message);
    void refuseLine(const QString& reason);
    void failAllPending(const QString& code, const QString& message);

    QProcess* m_process = nullptr;
    QByteArray m_buffer;
    bool m_isSkippingLongLine = false;
    quint64 m_stops = 0;
    std::size_t m_maxLineLength;
    std::int64_t m_nextId = 1;
    std::map<std::int64_t, std::shared_ptr<Pending>> m_pending;
    BroadcastStream<BleScanEvent> m_scanResults;
    BroadcastStream<BleNotificationEvent> m_notifications;
    BroadcastStream<BleLinkLossEvent> m_linkLosses;
    BroadcastStream<QString> m_exits;
    BroadcastStream<QString> m_protocolErrors;
};

// A notification value as the helper sent it, as bytes: hex text (the helper's byte form) decoded;
// a list of integers copied; another list element by element, each taken as a number, made an
// integer and masked with 0xFF; anything else empty.
[[nodiscard]] QByteArray bleValueToBytes(const nlohmann::ordered_json& value);

} // namespace qv
