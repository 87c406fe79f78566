/*
 * Joins a live-media room over one WebSocket and keeps it joined. connect opens the socket, the
 * finished handshake sends the token, and the server's "joined" or "refused" settles the waiting
 * completion; binary messages count only after that. The handlers decide by the room's state what
 * a closed socket means: a failed first join is reported and not retried, while a drop after
 * joining starts retries under a deadline. Sockets closed on purpose are cut off from their
 * handlers first, and completions are queued, so callers get no answer inside their own call.
 */
#include "live_stream_client_linux.h"

#include "engine/plugin_registry.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <utility>

namespace qv::plugins {

namespace {

// The topic length travels in one byte, which holds 0 to 255.
constexpr qsizetype maxTopicLength = 255;

// The completion runs on a later turn of the event loop, and only while the room lives.
void completeLater(const std::shared_ptr<bool>& alive, LiveMediaRoom::Completion done, QString error)
{
    if (!done) {
        return;
    }
    // Queued on the application object and not on the room, so the queued call outlives a
    // destroyed room; the weak pointer then fails to lock and done is dropped.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = std::weak_ptr<bool>(alive), done = std::move(done), error = std::move(error)] {
            if (weak.lock()) {
                done(error);
            }
        },
        Qt::QueuedConnection);
}

class WebSocketRoom : public LiveMediaRoom
{
public:
    // Copies the client's timings, so later changes to the client reach only rooms made
    // afterwards.
    WebSocketRoom(const LiveStreamClientLinux& client, QList<QSslCertificate> authorities)
        : m_reconnectLimit(client.reconnectLimit)
        , m_firstRetryDelay(client.firstRetryDelay)
        , m_longestRetryDelay(client.longestRetryDelay)
        , m_authorities(std::move(authorities))
    {
        m_retryTimer.setSingleShot(true);
        QObject::connect(&m_retryTimer, &QTimer::timeout, [this] { openSocket(); });
        m_reconnectDeadline.setSingleShot(true);
        QObject::connect(&m_reconnectDeadline, &QTimer::timeout, [this] { giveUpReconnecting(); });
    }

    ~WebSocketRoom() override
    {
        closeSocket();
    }

    void prepareConnection(const QString& url, const QString&, Completion done) override
    {
        // Checks only the form of the address; no network contact is made and the token is not
        // used.
        completeLater(m_alive, std::move(done), addressError(url));
    }

    void connect(const QString& url, const QString& token, Completion done) override
    {
        if (m_disposed) {
            completeLater(m_alive, std::move(done), QStringLiteral("room disposed"));
            return;
        }
        // Checked before a running join is touched, so a bad address leaves that join going.
        if (const QString error = addressError(url); !error.isEmpty()) {
            completeLater(m_alive, std::move(done), error);
            return;
        }
        if (m_state == LiveMediaConnectionState::connected) {
            completeLater(m_alive, std::move(done), {});
            return;
        }
        // There is room for one completion, so an earlier connect still waiting is failed before
        // its place is taken.
        failPendingJoin(QStringLiteral("superseded by another connect"));
        m_url = QUrl(url);
        m_token = token;
        m_pendingJoin = std::move(done);
        m_state = LiveMediaConnectionState::connecting;
        openSocket();
    }

    // Ends a join, a joined room or a reconnection alike. The caller hears of it through done
    // alone; the disconnected event is kept for a reconnection that was given up.
    void disconnect(Completion done) override
    {
        stopReconnecting();
        failPendingJoin(QStringLiteral("disconnected"));
        closeSocket();
        m_state = LiveMediaConnectionState::disconnected;
        completeLater(m_alive, std::move(done), {});
    }

    void dispose(Completion done) override
    {
        m_disposed = true;
        m_events = {};
        disconnect(std::move(done));
    }

    [[nodiscard]] LiveMediaConnectionState connectionState() const override
    {
        return m_state;
    }

    void setEvents(LiveMediaRoomEvents events) override
    {
        m_events = std::move(events);
    }

private:
    static QString addressError(const QString& url)
    {
        const QUrl parsed(url);
        if (!parsed.isValid() || parsed.host().isEmpty()
            || (parsed.scheme() != QLatin1String("wss") && parsed.scheme() != QLatin1String("ws"))) {
            return QStringLiteral("invalid live-media server address");
        }
        return {};
    }

    void openSocket()
    {
        closeSocket();
        m_socket = std::make_unique<QWebSocket>();
        QWebSocket* socket = m_socket.get();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (!m_authorities.isEmpty()) {
            // Added to the default authorities, not put in their place.
            tls.addCaCertificates(m_authorities);
        }
        socket->setSslConfiguration(tls);
        QObject::connect(socket, &QWebSocket::connected, socket, [this] { sendJoin(); });
        QObject::connect(
            socket, &QWebSocket::textMessageReceived, socket, [this](const QString& text) { onControlMessage(text); });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [this](const QByteArray& message) {
            onDataMessage(message);
        });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket] { onSocketClosed(socket); });
        socket->open(m_url);
    }

    void closeSocket()
    {
        if (!m_socket) {
            return;
        }
        // Taken first: the disconnected signal of a socket being closed on purpose must not look
        // like a dropped connection.
        std::unique_ptr<QWebSocket> socket = std::move(m_socket);
        QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
        socket->abort();
        // Deferred because closeSocket also runs inside the socket's own signals, by way of
        // onRefused and onSocketClosed; deleting the sender there would destroy it in the middle
        // of its emit.
        socket.release()->deleteLater();
    }

    // Runs after each finished handshake, the first or a repeated one, with the token that connect
    // stored for this purpose.
    void sendJoin()
    {
        const QJsonObject join{{QStringLiteral("type"), QStringLiteral("join")}, {QStringLiteral("token"), m_token}};
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(join).toJson(QJsonDocument::Compact)));
    }

    void onControlMessage(const QString& text)
    {
        // Text that is not a JSON object yields an empty object, whose type matches nothing, so it
        // is ignored.
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = message.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("joined")) {
            onJoined();
        } else if (type == QLatin1String("refused")) {
            onRefused(QStringLiteral("join refused: ") + message.value(QStringLiteral("reason")).toString());
        }
    }

    void onJoined()
    {
        const bool wasReconnecting = m_state == LiveMediaConnectionState::reconnecting;
        // Stops the deadline as well; left running, it would take the joined room down again.
        stopReconnecting();
        m_state = LiveMediaConnectionState::connected;
        if (m_pendingJoin) {
            completeLater(m_alive, std::exchange(m_pendingJoin, {}), {});
        }
        if (wasReconnecting && m_events.reconnected) {
            m_events.reconnected();
        }
    }

    // A refusal while reconnecting ends the attempts at once instead of using up the deadline; a
    // refused first join goes to its completion with the reason.
    void onRefused(const QString& reason)
    {
        closeSocket();
        if (m_state == LiveMediaConnectionState::reconnecting) {
            giveUpReconnecting();
            return;
        }
        m_state = LiveMediaConnectionState::disconnected;
        failPendingJoin(reason);
    }

    void onDataMessage(const QByteArray& message)
    {
        if (message.isEmpty() || m_state != LiveMediaConnectionState::connected) {
            return;
        }
        // Goes through quint8 because char may be signed: a length byte of 200 could otherwise
        // read as -56. A length byte of 4 followed by "chathi" makes 7 bytes, passes the check for
        // 5, and gives the topic "chat" with the payload "hi"; a lone zero byte gives an empty
        // topic and payload.
        const auto topicLength = static_cast<qsizetype>(static_cast<quint8>(message.at(0)));
        if (message.size() < 1 + topicLength || topicLength > maxTopicLength) {
            return;
        }
        const QString topic = QString::fromUtf8(message.constData() + 1, topicLength);
        if (m_events.dataReceived) {
            m_events.dataReceived(message.sliced(1 + topicLength), topic);
        }
    }

    void onSocketClosed(QWebSocket* socket)
    {
        // Read while the room still holds the socket, since closeSocket gives it up for deletion.
        const QString why = socket->errorString();
        closeSocket();
        switch (m_state) {
        case LiveMediaConnectionState::connecting:
            m_state = LiveMediaConnectionState::disconnected;
            failPendingJoin(why.isEmpty() ? QStringLiteral("connection closed") : why);
            break;
        case LiveMediaConnectionState::connected:
            m_state = LiveMediaConnectionState::reconnecting;
            m_retryDelay = m_firstRetryDelay;
            // Started at the drop and not again by the failed attempts that follow, so retries
            // cannot prolong it.
            m_reconnectDeadline.start(m_reconnectLimit);
            m_retryTimer.start(m_retryDelay);
            if (m_events.reconnecting) {
                m_events.reconnecting();
            }
            break;
        case LiveMediaConnectionState::reconnecting:
            // With the default timings the waits are 100, 200, 400, 800, 1600 and then 2000 ms,
            // because 3200 is capped.
            m_retryDelay = std::min(m_retryDelay * 2, m_longestRetryDelay);
            m_retryTimer.start(m_retryDelay);
            break;
        case LiveMediaConnectionState::disconnected:
            break;
        }
    }

    void stopReconnecting()
    {
        m_retryTimer.stop();
        m_reconnectDeadline.stop();
    }

    void giveUpReconnecting()
    {
        stopReconnecting();
        closeSocket();
        // Set before the event, so a listener that asks for the state already sees disconnected.
        m_state = LiveMediaConnectionState::disconnected;
        if (m_events.disconnected) {
            m_events.disconnected();
        }
    }

    void failPendingJoin(const QString& error)
    {
        if (m_pendingJoin) {
            completeLater(m_alive, std::exchange(m_pendingJoin, {}), error);
        }
    }

    const std::chrono::milliseconds m_reconnectLimit;
    const std::chrono::milliseconds m_firstRetryDelay;
    const std::chrono::milliseconds m_longestRetryDelay;
    const QList<QSslCertificate> m_authorities;
    // Its value does not matter: queued completions hold it weakly, and its end with the room
    // cancels them.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<QWebSocket> m_socket;
    QTimer m_retryTimer;
    QTimer m_reconnectDeadline;
    std::chrono::milliseconds m_retryDelay{0};
    QUrl m_url;
    QString m_token;
    // Empty when no connect is waiting; taken out by exchange, so each one completes at most once.
    Completion m_pendingJoin;
    LiveMediaRoomEvents m_events;
    LiveMediaConnectionState m_state = LiveMediaConnectionState::disconnected;
    bool m_disposed = false;
};

// An unset variable or a file that cannot be opened gives an empty list, which leaves the default
// authorities as they are.
QList<QSslCertificate> authoritiesFromEnvironment()
{
    const QString caFile = qEnvironmentVariable("QV_API_CA_FILE");
    if (caFile.isEmpty()) {
        return {};
    }
    QFile file(caFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

} // namespace

void LiveStreamClientLinux::registerWith(engine::PluginRegistrar& registrar)
{
    // The file is read once, here; rooms made later all get this same list.
    registrar.publish<LiveStreamClient>(std::make_shared<LiveStreamClientLinux>(authoritiesFromEnvironment()));
}

LiveStreamClientLinux::LiveStreamClientLinux(QList<QSslCertificate> extraAuthorities)
    : m_extraAuthorities(std::move(extraAuthorities))
{
}

std::shared_ptr<LiveMediaRoom> LiveStreamClientLinux::createRoom()
{
    return std::make_shared<WebSocketRoom>(*this, m_extraAuthorities);
}

} // namespace qv::plugins
