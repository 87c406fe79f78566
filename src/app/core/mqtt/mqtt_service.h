#pragma once

#include "mqtt_connection_status.h"
#include "toolkit/broadcast_stream.h"
#include "toolkit/observable.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace qv {

// Where and as whom the station connects.
struct MqttServiceOptions
{
    QString host;
    int port = 0;
    QString clientId;
    // The TLS files; a blank path means the file is not used.
    QString caPath;
    QString certificatePath;
    QString privateKeyPath;
};

// Reads the client's private key (PEM bytes) for the TLS context of one connect attempt.
using MqttPrivateKeyReader = std::function<QCoro::Task<QByteArray>(QString path)>;

// One received publication.
struct MqttMessage
{
    QString topic;
    QByteArray bytes;
    int qos = 0;
};

// The station's one connection to the MQTT broker: MQTT 3.1.1 over TLS with the station's client
// certificate, its own reconnect loop, topics remembered and subscribed again after every
// reconnect, binary publications, the connection state and a stream of every message.
// libmosquitto is driven from the Qt event loop (MosquittoLoopDriver), so the status and the
// messages are delivered on the thread that owns the service.
class MqttService : public QObject
{
    Q_OBJECT

public:
    // Connects nothing yet.
    explicit MqttService(MqttServiceOptions options, QObject* parent = nullptr);

    // How every service reads the private key: the key goes to the TLS context from memory, never
    // as a path for libmosquitto to open. Empty: the file is read as it is.
    static void setPrivateKeyReader(MqttPrivateKeyReader reader);
    ~MqttService() override;

    MqttService(const MqttService&) = delete;
    MqttService& operator=(const MqttService&) = delete;

    // Connects and subscribes the remembered topics again. Returns at once when connected; while an
    // attempt runs, waits for that attempt and shares its outcome. Throws StateError after dispose,
    // qv::Exception "TLS context: ..." for unusable certificate files and "Connect failed: ..." when
    // the broker cannot be reached, refuses or does not answer within the connect time-out.
    QCoro::Task<> connect();

    // Remembers the topics (insertion order) and subscribes them at QoS 1, connecting first when
    // needed. Remembered topics are subscribed again on every (re)connect even when this call
    // fails; a (re)connect whose subscriptions fail is dropped rather than reported connected.
    // Throws when the connect fails, a filter is malformed (not remembered) or the broker refuses
    // or does not confirm a topic.
    QCoro::Task<> subscribeMany(QStringList topics);

    // When connected, unsubscribes "client/broadcast" and forgets it; otherwise does nothing.
    QCoro::Task<> removeTopic();

    // Connects first when needed (waiting for a running attempt), then publishes a copy of the
    // bytes with the given QoS, never retained. A failure is passed on.
    QCoro::Task<> publishBytes(QString topic, QByteArray bytes, int qos);

    // Wanted disconnection: no reconnect afterwards; reports idle (also when the client fails,
    // whose failure is then passed on).
    QCoro::Task<> disconnect();

    // Single use: closes the connection without a will, stops reconnecting, reports idle and drops
    // every later message.
    void dispose();

    // Developer test page: publishes hexToBuffer() on "test/resp" at QoS 1.
    QCoro::Task<> publishHex();
    // The fixed test text as bytes.
    [[nodiscard]] static QByteArray hexToBuffer();
    // White space removed, then each pair of hexadecimal digits is one byte; FormatException
    // "Hex 长度必须为偶数：" + length for an odd length, and for a pair that is not hexadecimal.
    [[nodiscard]] static QByteArray hexToBuffer(const QString& text);

    // The last reported status; listeners are told only of changes.
    [[nodiscard]] const Observable<MqttConnectionStatus>& status() const;
    // Every received message, in arrival order; none after dispose. A listener that throws costs
    // only its own delivery of that message.
    [[nodiscard]] BroadcastStream<MqttMessage>& messages();
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] bool isDisposed() const;
    [[nodiscard]] QStringList rememberedTopics() const;
    [[nodiscard]] QString clientId() const;
    [[nodiscard]] QString willTopic() const;

    // Durations, shortened by tests. Keep-alive is whole seconds of at least 5 (libmosquitto's
    // floor) and takes effect at the next connect.
    void setConnectTimeout(std::chrono::milliseconds timeout);
    void setAckTimeout(std::chrono::milliseconds timeout);
    void setKeepAlive(std::chrono::seconds keepAlive);
    void setReconnectDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    // How long a connection that has delivered messages may go without one before it is taken for
    // stuck (the broker answering pings but handing over nothing) and made again; zero, the
    // default, means the keep-alive.
    void setSilenceLimit(std::chrono::milliseconds limit);

signals:
    // Before each wait of the reconnect loop, with its length.
    void reconnectWaitStarted(std::chrono::milliseconds delay);

private:
    struct Impl;

    void createClient();
    QCoro::Task<> runConnectAttempt();
    QCoro::Task<> subscribeTopics(QStringList topics);
    QCoro::Task<> runReconnectLoop();
    void report(MqttConnectionStatus status);
    void handleConnectionLost();
    void checkSilence();

    std::unique_ptr<Impl> m_impl;
};

} // namespace qv
