#include "mqtt_service.h"

#include "build_settings.h"
#include "device_command_topic.h"
#include "mosquitto_loop_driver.h"
#include "mqtt_log.h"
#include "mqtt_tls_files.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/gate.h"
#include "toolkit/utf8.h"

#include <QAbstractEventDispatcher>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <QCoroTimer>
#include <mosquitto.h>
#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

namespace qv {
namespace {

// A heartbeat frame of the device "DEV01" (type 132, sequence 0, 35-byte payload).
const QString testHexText =
    QStringLiteral("AA 99 88 77 66 55 44 33 22 11 01 00 84 00 00 00 00 00 23 00 "
                   "44 45 56 30 31 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 CC B8 28 5E A1 92 83 74 65 56 47 38 29 1A");

// One answer the service waits for (host lookup, CONNACK, SUBACK): settled once, by the answer, a
// lost connection, a cancellation or its time-out.
struct Pending
{
    Gate gate;
    int code = 0;
    QString failure; // empty when answered

    void settle(int answer)
    {
        if (gate.isOpen()) {
            return;
        }
        code = answer;
        gate.open();
    }

    void fail(const QString& why)
    {
        if (gate.isOpen()) {
            return;
        }
        failure = why;
        gate.open();
    }
};

void armTimeout(QObject* context, const std::shared_ptr<Pending>& pending, std::chrono::milliseconds timeout)
{
    QTimer::singleShot(timeout, context, [pending, timeout] {
        pending->fail(QStringLiteral("no answer within %1 ms").arg(timeout.count()));
    });
}

// The peer closed or reset an established connection (OpenSSL reports an unexpected end as EPROTO).
bool endedByPeer(int rc, int callError)
{
    return rc == MOSQ_ERR_CONN_LOST
           || (rc == MOSQ_ERR_ERRNO && (callError == ECONNRESET || callError == EPIPE || callError == EPROTO));
}

QString mosquittoError(int rc)
{
    return QString::fromUtf8(mosquitto_strerror(rc));
}

MqttPrivateKeyReader& privateKeyReader()
{
    static MqttPrivateKeyReader reader;
    return reader;
}

QCoro::Task<QByteArray> readPrivateKey(QString path)
{
    const MqttPrivateKeyReader reader = privateKeyReader();
    std::optional<QByteArray> bytes;
    QString failure;
    try {
        if (reader) {
            bytes = co_await reader(path);
        } else {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                bytes = file.readAll();
            } else {
                failure = file.errorString();
            }
        }
    } catch (const Exception& error) {
        failure = error.message();
    }
    if (!bytes) {
        throw Exception(QStringLiteral("TLS context: private key unreadable: %1 (%2)").arg(path, failure));
    }
    co_return *bytes;
}

struct SslContextDeleter
{
    void operator()(SSL_CTX* context) const
    {
        SSL_CTX_free(context);
    }
};

// The client certificate and its key go into a TLS context of our own: libmosquitto takes a key
// only as a file path, and the key is read through the station's key protection instead. The
// context carries everything the library would otherwise set: TLS 1.2 or later, no compression,
// the CA file beside the system's roots, and the peer checked against the host name or address.
// The library keeps its own reference to the context.
//
// `handshakeDone` is set when a TLS handshake on this context completes: a connection the broker
// ends after that point was refused above TLS (its certificate check, under TLS 1.3), one it ends
// before was dropped during the handshake.
void useClientKeyFromMemory(
    mosquitto* client, const MqttTlsFiles& files, const QByteArray& keyPem, const QString& host, bool* handshakeDone)
{
    const auto fail = [](const QString& why) {
        ERR_clear_error();
        throw Exception(QStringLiteral("TLS context: ") + why);
    };
    std::unique_ptr<SSL_CTX, SslContextDeleter> context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        fail(QStringLiteral("cannot create the TLS context"));
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_mode(context.get(), SSL_MODE_RELEASE_BUFFERS);
    // One socket read takes every record that has arrived, not one read for each record's header
    // and one for its body: at a ward's message rate those reads were most of the receive cost.
    SSL_CTX_set_read_ahead(context.get(), 1);
    if (SSL_CTX_set_default_verify_paths(context.get()) != 1) {
        ERR_clear_error(); // no system roots: the CA file alone decides
    }
    if (!files.caPath.isEmpty()
        && SSL_CTX_load_verify_locations(context.get(), QFile::encodeName(files.caPath).constData(), nullptr) != 1) {
        fail(QStringLiteral("CA file not usable: ") + files.caPath);
    }
    X509_VERIFY_PARAM* verify = SSL_CTX_get0_param(context.get());
    const QByteArray hostBytes = host.toUtf8();
    const bool hostSet = QHostAddress(host).isNull()
                             ? X509_VERIFY_PARAM_set1_host(verify, hostBytes.constData(), 0) == 1
                             : X509_VERIFY_PARAM_set1_ip_asc(verify, hostBytes.constData()) == 1;
    if (!hostSet) {
        fail(QStringLiteral("host name not usable for verification: ") + host);
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_app_data(context.get(), handshakeDone);
    SSL_CTX_set_info_callback(context.get(), [](const SSL* ssl, int where, int) {
        if ((where & SSL_CB_HANDSHAKE_DONE) != 0) {
            if (auto* done = static_cast<bool*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)))) {
                *done = true;
            }
        }
    });

    if (SSL_CTX_use_certificate_chain_file(context.get(), QFile::encodeName(files.certificatePath).constData()) != 1) {
        fail(QStringLiteral("client certificate not usable: ") + files.certificatePath);
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size())),
                                                  &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &refusePemPassword, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key || SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1
        || SSL_CTX_check_private_key(context.get()) != 1) {
        fail(QStringLiteral("private key not usable with the client certificate"));
    }
    // Without the library's defaults: they would replace the verification set up here.
    if (mosquitto_void_option(client, MOSQ_OPT_SSL_CTX, context.get()) != MOSQ_ERR_SUCCESS
        || mosquitto_int_option(client, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0) != MOSQ_ERR_SUCCESS) {
        fail(QStringLiteral("the MQTT library refused the TLS context"));
    }
}

// One connect attempt; every caller of connect() while it runs waits for it and shares its outcome.
struct Attempt
{
    Gate done;
    std::exception_ptr error;
};

} // namespace

void MqttService::setPrivateKeyReader(MqttPrivateKeyReader reader)
{
    privateKeyReader() = std::move(reader);
}

struct MqttService::Impl
{
    Impl(MqttService* service, MqttServiceOptions settings)
        : options(std::move(settings))
        , driver(
              service,
              [this](int rc, int callError) { checkHandshakeSocket(rc, callError); },
              [this, service] {
                  if (!inbox.empty() && !inboxDeliveryPosted) {
                      deliverInbox(service);
                  }
              })
    {
    }

    const MqttServiceOptions options;
    MosquittoLoopDriver driver;

    // Messages taken on the current connection, and when the last one came.
    bool tookMessage = false;
    std::chrono::steady_clock::time_point lastMessageAt;
    std::chrono::milliseconds silenceLimit{0};
    QTimer silenceCheck;

    Observable<MqttConnectionStatus> status{MqttConnectionStatus::idle};
    BroadcastStream<MqttMessage> messages;
    // Received, not yet handed to the listeners.
    std::deque<MqttMessage> inbox;
    // The topic of the last message, as received and as text: a device sends its reports one after
    // another on its own topic, and they share the one text.
    QByteArray lastTopicBytes;
    QString lastTopic;
    bool inboxDeliveryPosted = false;
    // Listeners running; above 0 when the event loop turns, a listener runs a loop of its own.
    int deliveryDepth = 0;
    // Told when the event loop is about to wait; without it every batch posts its own remainder.
    bool hearsLoopWaits = false;
    bool connected = false;
    bool manualDisconnect = false;
    bool disposed = false;
    bool reconnectLoopRunning = false;

    // Raised for every new socket and for every close the service makes itself, so that a late
    // callback of an earlier socket is recognised and ignored.
    quint64 connectionId = 0;
    std::shared_ptr<Attempt> attempt;
    std::shared_ptr<Pending> pendingConnect;
    std::map<int, std::shared_ptr<Pending>> pendingSubscriptions;

    QStringList topics;       // wanted, in insertion order
    QStringList activeTopics; // confirmed by the broker on the current connection
    QString lastLibraryError;
    // The broker closed or reset the attempt's connection before answering it.
    bool brokerEndedAttempt = false;
    // How far the attempt's connection got, so that its failure names the step that failed.
    bool tcpRefused = false;
    bool tcpConnected = false;
    bool tlsEstablished = false;

    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds ackTimeout{5000};
    std::chrono::seconds keepAlive{60};
    std::chrono::milliseconds firstReconnectDelay{1000};
    std::chrono::milliseconds longestReconnectDelay{30000};

    const QString& topicText(const char* topic)
    {
        const auto length = static_cast<qsizetype>(std::strlen(topic));
        if (QByteArrayView(topic, length) != QByteArrayView(lastTopicBytes)) {
            lastTopicBytes = QByteArray(topic, length);
            lastTopic = QString::fromUtf8(lastTopicBytes);
        }
        return lastTopic;
    }

    void postInboxDelivery(MqttService* service)
    {
        if (inboxDeliveryPosted) {
            return;
        }
        inboxDeliveryPosted = true;
        QMetaObject::invokeMethod(
            service, [service] { service->m_impl->deliverInbox(service); }, Qt::QueuedConnection);
    }

    void deliverInbox(MqttService* service)
    {
        inboxDeliveryPosted = false;
        while (!inbox.empty()) {
            if (disposed) {
                inbox.clear();
                return;
            }
            const MqttMessage message = std::move(inbox.front());
            inbox.pop_front();
            // Should a listener run an event loop of its own, the messages behind this one still
            // reach the listeners there, in order, as separate events would: posted once that loop
            // is about to wait (or at once, where the loop's waits cannot be heard).
            if (!hearsLoopWaits && !inbox.empty()) {
                postInboxDelivery(service);
            }
            ++deliveryDepth;
            messages.add(message);
            --deliveryDepth;
        }
    }

    // A listener's own event loop is about to wait while messages are still to be delivered.
    void onLoopWait(MqttService* service)
    {
        if (deliveryDepth > 0 && !inbox.empty()) {
            postInboxDelivery(service);
        }
    }

    // libmosquitto keeps retrying the TLS handshake on a socket whose TCP connect was refused or
    // that the broker closed, and the socket stays readable: without this check the attempt would
    // spin until its time-out. rc and callError are what the last read or write call left.
    void checkHandshakeSocket(int rc, int callError)
    {
        if (!pendingConnect || pendingConnect->gate.isOpen() || connected) {
            return;
        }
        // A refused connect surfaces as the error of the step that first uses the socket.
        tcpRefused = tcpRefused || (rc != MOSQ_ERR_SUCCESS && callError == ECONNREFUSED);
        noteTcpConnected();
        const int fd = mosquitto_socket(driver.client());
        if (fd < 0) {
            // A handshake this side refused (an untrusted broker certificate) closes the socket
            // without a disconnect callback: the attempt would otherwise wait for its time-out.
            if (rc != MOSQ_ERR_SUCCESS) {
                brokerEndedAttempt = endedByPeer(rc, callError);
                const QString why = lastLibraryError.isEmpty() ? mosquittoError(rc) : lastLibraryError;
                abandonSocket();
                pendingConnect->fail(why);
            }
            return;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
            brokerEndedAttempt = error == ECONNRESET;
            tcpRefused = tcpRefused || error == ECONNREFUSED;
            abandonSocket();
            pendingConnect->fail(QString::fromLocal8Bit(std::strerror(error)));
            return;
        }
        char byte = 0;
        const auto peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        const int peekError = errno;
        if (peeked == 0 || (peeked < 0 && peekError != EAGAIN && peekError != EWOULDBLOCK)) {
            brokerEndedAttempt = peeked == 0 || peekError == ECONNRESET;
            tcpRefused = tcpRefused || (peeked < 0 && peekError == ECONNREFUSED);
            QString why = lastLibraryError;
            if (why.isEmpty()) {
                why = peeked == 0 ? QStringLiteral("connection closed before the broker answered")
                                  : QString::fromLocal8Bit(std::strerror(peekError));
            }
            abandonSocket();
            pendingConnect->fail(why);
        }
    }

    // Forgets a socket that never became a connection: the client is destroyed with it, and the
    // next attempt starts on a new one.
    void abandonSocket()
    {
        ++connectionId;
        driver.reset();
    }

    // Looked at after every step of a pending attempt: a connection refused at once never gets
    // here with a peer, so its end (often seen only as a closed socket) is told from a broker's.
    void noteTcpConnected()
    {
        const int fd = mosquitto_socket(driver.client());
        sockaddr_storage peer = {};
        socklen_t length = sizeof peer;
        if (!tcpConnected && fd >= 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
            tcpConnected = true;
        }
    }

    // A stopped broker refuses the TCP connection; one that drops the TLS handshake speaks no TLS
    // or refuses the station's TLS settings; a broker that refuses the client certificate ends the
    // connection after the handshake (TLS 1.3 checks it last), and whether its alert or only a
    // reset reaches this side is a race, so a bare reset there says where to look.
    [[nodiscard]] QString explainAttemptFailure(const QString& why) const
    {
        if (tlsEstablished) {
            return brokerEndedAttempt ? QStringLiteral("the broker ended the connection before answering; it may have "
                                                       "refused the client certificate (%1)")
                                            .arg(why)
                                      : why;
        }
        if (tcpRefused || (brokerEndedAttempt && !tcpConnected)) {
            return QStringLiteral("the broker refused the TCP connection to %1:%2; it is not running or not "
                                  "listening there (%3)")
                .arg(options.host, QString::number(options.port), why);
        }
        if (brokerEndedAttempt) {
            return QStringLiteral("the broker ended the connection during the TLS handshake (%1)").arg(why);
        }
        return why;
    }

    void failPendingAnswers(const QString& why)
    {
        if (pendingConnect) {
            pendingConnect->fail(why);
        }
        for (auto& [mid, pending] : std::exchange(pendingSubscriptions, {})) {
            pending->fail(why);
        }
    }
};

MqttService::MqttService(MqttServiceOptions options, QObject* parent)
    : QObject(parent)
    , m_impl(std::make_unique<Impl>(this, std::move(options)))
{
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { m_impl->onLoopWait(this); });
        m_impl->hearsLoopWaits = true;
    }
    QObject::connect(&m_impl->silenceCheck, &QTimer::timeout, this, [this] { checkSilence(); });
    createClient();
}

MqttService::~MqttService()
{
    auto& d = *m_impl;
    d.disposed = true;
    d.manualDisconnect = true;
    d.failPendingAnswers(QStringLiteral("MQTT service has been disposed"));
    if (mosquitto* client = d.driver.client()) {
        mosquitto_user_data_set(client, nullptr);
        mosquitto_disconnect(client);
    }
}

void MqttService::createClient()
{
    Impl& impl = *m_impl;
    impl.driver.reset(mosquitto_new(impl.options.clientId.toUtf8().constData(), true, this));
    mosquitto* client = impl.driver.client();
    if (!client) {
        throw Exception(QStringLiteral("Connect failed: MQTT client could not be created for client id ")
                        + impl.options.clientId);
    }
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);

    // libmosquitto calls back from inside its read and write calls; every event is handed on through
    // the event loop so that no callback of ours re-enters the library, and events posted to a
    // deleted service are dropped with it.
    mosquitto_connect_callback_set(client, [](mosquitto*, void* self, int rc) {
        if (auto* service = static_cast<MqttService*>(self)) {
            const quint64 id = service->m_impl->connectionId;
            QMetaObject::invokeMethod(
                service,
                [service, id, rc] {
                    auto& d = *service->m_impl;
                    if (id != d.connectionId || !d.pendingConnect) {
                        return;
                    }
                    d.connected = rc == 0;
                    d.pendingConnect->settle(rc);
                },
                Qt::QueuedConnection);
        }
    });
    mosquitto_disconnect_callback_set(client, [](mosquitto*, void* self, int rc) {
        const int callError = errno;
        if (auto* service = static_cast<MqttService*>(self)) {
            const quint64 id = service->m_impl->connectionId;
            const QString why =
                service->m_impl->lastLibraryError.isEmpty() ? mosquittoError(rc) : service->m_impl->lastLibraryError;
            QMetaObject::invokeMethod(
                service,
                [service, id, why, ended = endedByPeer(rc, callError)] {
                    if (id == service->m_impl->connectionId) {
                        auto& d = *service->m_impl;
                        if (!d.connected && d.pendingConnect && !d.pendingConnect->gate.isOpen()) {
                            d.brokerEndedAttempt = ended; // not after a refusal the broker answered
                        }
                        service->m_impl->failPendingAnswers(why);
                        service->handleConnectionLost();
                    }
                },
                Qt::QueuedConnection);
        }
    });
    mosquitto_subscribe_callback_set(client, [](mosquitto*, void* self, int mid, int count, const int* granted) {
        if (auto* service = static_cast<MqttService*>(self)) {
            const int code = count > 0 ? granted[0] : 0x80;
            QMetaObject::invokeMethod(
                service,
                [service, mid, code] {
                    auto& pending = service->m_impl->pendingSubscriptions;
                    if (const auto it = pending.find(mid); it != pending.end()) {
                        it->second->settle(code);
                        pending.erase(it);
                    }
                },
                Qt::QueuedConnection);
        }
    });
    mosquitto_message_callback_set(client, [](mosquitto*, void* self, const mosquitto_message* message) {
        if (auto* service = static_cast<MqttService*>(self)) {
            // Listeners run outside the library's read step, in arrival order. A full ward sends
            // thousands of messages a second and one read step decodes many of them: they wait
            // in the inbox and reach the listeners together when the step ends, not one event each.
            auto& d = *service->m_impl;
            d.tookMessage = true;
            d.lastMessageAt = std::chrono::steady_clock::now();
            d.inbox.push_back(MqttMessage{d.topicText(message->topic),
                                          QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
                                          message->qos});
            if (!d.driver.reading()) {
                d.postInboxDelivery(service);
            }
        }
    });
    mosquitto_log_callback_set(client, [](mosquitto*, void* self, int level, const char* text) {
        if (auto* service = static_cast<MqttService*>(self); service && (level & MOSQ_LOG_ERR)) {
            service->m_impl->lastLibraryError = QString::fromUtf8(text);
        }
    });
}

void MqttService::report(MqttConnectionStatus status)
{
    m_impl->status.set(status);
}

void MqttService::handleConnectionLost()
{
    auto& d = *m_impl;
    d.driver.unwatch();
    d.activeTopics.clear();
    const bool wasConnected = std::exchange(d.connected, false);
    if (!wasConnected) {
        return; // a failing connect attempt reports its own failure
    }
    if (d.manualDisconnect || d.disposed) {
        report(MqttConnectionStatus::idle);
        return;
    }
    report(MqttConnectionStatus::reconnecting);
    if (!d.reconnectLoopRunning) {
        d.reconnectLoopRunning = true;
        detach(runReconnectLoop());
    }
}

QCoro::Task<> MqttService::connect()
{
    auto& d = *m_impl;
    if (d.disposed) {
        throw StateError(QStringLiteral("MQTT service has been disposed"));
    }
    if (d.connected && !d.attempt) {
        co_return;
    }
    // A local reference: an attempt that fails before its first suspension is already over (and
    // forgotten by the service) when detach() returns.
    auto attempt = d.attempt;
    if (!attempt) {
        attempt = std::make_shared<Attempt>();
        d.attempt = attempt;
        detach([](QPointer<MqttService> self, std::shared_ptr<Attempt> running) -> QCoro::Task<> {
            try {
                co_await self->runConnectAttempt();
            } catch (...) {
                running->error = std::current_exception();
            }
            if (self && self->m_impl->attempt == running) {
                self->m_impl->attempt.reset();
            }
            running->done.open();
        }(QPointer<MqttService>(this), attempt));
    }
    co_await attempt->done.wait();
    if (attempt->error) {
        std::rethrow_exception(attempt->error);
    }
}

QCoro::Task<> MqttService::runConnectAttempt()
{
    const QPointer<MqttService> self(this);
    const auto disposedError = [] { return StateError(QStringLiteral("MQTT service has been disposed")); };
    {
        auto& d = *m_impl;
        d.manualDisconnect = false;
        d.lastLibraryError.clear();
        d.brokerEndedAttempt = false;
        d.tcpRefused = false;
        d.tcpConnected = false;
        d.tlsEstablished = false;
        report(d.reconnectLoopRunning ? MqttConnectionStatus::reconnecting : MqttConnectionStatus::connecting);
    }
    std::optional<QByteArray> keyPem;
    if (const QString keyPath = m_impl->options.privateKeyPath.trimmed(); !keyPath.isEmpty()) {
        keyPem = co_await readPrivateKey(keyPath);
        if (!self) {
            throw disposedError();
        }
    }
    {
        auto& d = *m_impl;
        const MqttTlsFiles files =
            checkMqttTlsFiles(d.options.caPath, d.options.certificatePath, d.options.privateKeyPath, keyPem);
        // A fresh client per attempt: libmosquitto offers no way to drop a socket whose handshake
        // failed, and the previous connection is over anyway.
        createClient();
        mosquitto* client = d.driver.client();
        // Trust the system's roots beside the given CA file; libmosquitto wants a CA file or folder.
        mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        int rc = MOSQ_ERR_SUCCESS;
        if (files.hasClientCertificate()) {
            useClientKeyFromMemory(client, files, keyPem.value_or(QByteArray()), d.options.host, &d.tlsEstablished);
            // The TLS context holds the key now; this copy is not left lying in memory.
            if (keyPem) {
                keyPem->fill('\0');
            }
        } else {
            const QByteArray ca = files.caPath.toUtf8();
            rc = mosquitto_tls_set(client,
                                   ca.isEmpty() ? nullptr : ca.constData(),
                                   ca.isEmpty() ? X509_get_default_cert_dir() : nullptr,
                                   nullptr,
                                   nullptr,
                                   &refusePemPassword);
            if (rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_tls_opts_set(client, SSL_VERIFY_PEER, nullptr, nullptr);
            }
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            throw Exception(QStringLiteral("TLS context: ") + mosquittoError(rc));
        }
        const QByteArray willTopicBytes = willTopic().toUtf8();
        const std::string willPayload =
            nlohmann::ordered_json{{"type", "offline"}, {"client_id", toUtf8(d.options.clientId)}}.dump();
        rc = mosquitto_will_set(
            client, willTopicBytes.constData(), static_cast<int>(willPayload.size()), willPayload.data(), 1, false);
        if (rc != MOSQ_ERR_SUCCESS) {
            throw Exception(QStringLiteral("Connect failed: last will rejected: ") + mosquittoError(rc));
        }
        d.pendingConnect = std::make_shared<Pending>();
    }

    // libmosquitto resolves the host with a blocking call; resolving it off the event loop first
    // keeps the window responsive while name service is down.
    if (QHostAddress(m_impl->options.host).isNull()) {
        const auto lookup = m_impl->pendingConnect;
        armTimeout(this, lookup, m_impl->connectTimeout);
        QHostInfo::lookupHost(m_impl->options.host, this, [lookup](const QHostInfo& info) {
            if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty()) {
                lookup->settle(0);
            } else {
                lookup->fail(info.errorString());
            }
        });
        co_await lookup->gate.wait();
        if (!self) {
            throw disposedError();
        }
        if (!lookup->failure.isEmpty()) {
            throw Exception(
                QStringLiteral("Connect failed: host %1 not resolved: %2").arg(m_impl->options.host, lookup->failure));
        }
        m_impl->pendingConnect = std::make_shared<Pending>();
    }

    auto& d = *m_impl;
    if (d.disposed || d.manualDisconnect) {
        throw Exception(QStringLiteral("Connect failed: cancelled by a disconnect"));
    }
    const auto connack = d.pendingConnect;
    ++d.connectionId;
    const int rc = mosquitto_connect_async(
        d.driver.client(), d.options.host.toUtf8().constData(), d.options.port, static_cast<int>(d.keepAlive.count()));
    const int connectError = errno;
    d.noteTcpConnected();
    d.driver.sync();
    if (rc != MOSQ_ERR_SUCCESS) {
        // On loopback the whole handshake can run inside the call, the broker's refusal included.
        d.brokerEndedAttempt = endedByPeer(rc, connectError);
        d.tcpRefused = rc == MOSQ_ERR_ERRNO && connectError == ECONNREFUSED;
        const QString why = d.lastLibraryError.isEmpty() ? mosquittoError(rc) : d.lastLibraryError;
        d.abandonSocket();
        throw Exception(QStringLiteral("Connect failed: ") + d.explainAttemptFailure(why));
    }
    armTimeout(this, connack, d.connectTimeout);
    co_await connack->gate.wait();
    if (!self) {
        throw disposedError();
    }
    auto& after = *m_impl;
    if (after.pendingConnect == connack) {
        after.pendingConnect.reset();
    }
    if (!connack->failure.isEmpty() || connack->code != 0 || !after.connected) {
        const QString why = !connack->failure.isEmpty() ? connack->failure
                            : connack->code != 0        ? QString::fromUtf8(mosquitto_connack_string(connack->code))
                                                        : QStringLiteral("connection lost");
        if (!after.connected) {
            // Drop a half-open socket (time-out, refusal) without reporting it as a loss.
            after.abandonSocket();
        }
        throw Exception(QStringLiteral("Connect failed: ") + after.explainAttemptFailure(why));
    }

    try {
        co_await subscribeTopics(after.topics);
    } catch (...) {
        if (self && m_impl->connected) {
            // A connection that cannot receive its topics is of no use to the station: drop it, so the
            // next attempt subscribes them again.
            auto& d2 = *m_impl;
            ++d2.connectionId;
            d2.connected = false;
            d2.activeTopics.clear();
            mosquitto_disconnect(d2.driver.client());
            d2.driver.sync();
        }
        throw;
    }
    if (!self) {
        throw disposedError();
    }
    // Only a connect attempt reads the library's errors. Listened to, the library formats a log
    // line for every message received and every answer sent, much of a busy ward's receive cost.
    if (mosquitto* client = m_impl->driver.client()) {
        mosquitto_log_callback_set(client, nullptr);
    }
    m_impl->lastLibraryError.clear();
    after.tookMessage = false;
    after.lastMessageAt = std::chrono::steady_clock::now();
    const auto silenceLimit = after.silenceLimit > std::chrono::milliseconds::zero()
                                  ? after.silenceLimit
                                  : std::chrono::milliseconds(after.keepAlive);
    after.silenceCheck.start(
        std::clamp(silenceLimit / 4, std::chrono::milliseconds(20), std::chrono::milliseconds(1000)));
    report(MqttConnectionStatus::connected);
}

void MqttService::checkSilence()
{
    auto& d = *m_impl;
    if (!d.connected || d.disposed || d.manualDisconnect) {
        d.silenceCheck.stop();
        return;
    }
    const auto limit =
        d.silenceLimit > std::chrono::milliseconds::zero() ? d.silenceLimit : std::chrono::milliseconds(d.keepAlive);
    const auto silent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - d.lastMessageAt);
    // A ward that has spoken does not fall silent for a whole keep-alive: its devices send every
    // second. A connection that the broker keeps alive with pings but hands over nothing on is
    // stuck somewhere between the broker and the listeners, and only a new one recovers it.
    if (!d.tookMessage || silent <= limit) {
        return;
    }
    MqttLog::write(QStringLiteral("MQTT: no message taken for %1 ms while the broker still answers; connecting again")
                       .arg(silent.count()));
    d.silenceCheck.stop();
    d.failPendingAnswers(QStringLiteral("connection made again after a silence"));
    ++d.connectionId;
    if (mosquitto* client = d.driver.client()) {
        mosquitto_disconnect(client); // a clean end: the broker drops the will instead of announcing it
    }
    handleConnectionLost();
}

QCoro::Task<> MqttService::subscribeTopics(QStringList topics)
{
    const QPointer<MqttService> self(this);
    std::vector<std::pair<QString, std::shared_ptr<Pending>>> sent;
    QStringList failures;
    QStringList loggedFailures; // the same, with the device serials of command topics masked
    const auto noteFailure = [&failures, &loggedFailures](const QString& topic, const QString& reason) {
        const QString because = QStringLiteral(" (") + reason + QLatin1Char(')');
        failures << topic + because;
        loggedFailures << MqttLog::topic(topic) + because;
    };
    {
        auto& d = *m_impl;
        for (const QString& topic : topics) {
            if (d.activeTopics.contains(topic)) {
                continue;
            }
            if (!d.connected) {
                noteFailure(topic, QStringLiteral("not connected"));
                continue;
            }
            int mid = 0;
            const int rc = mosquitto_subscribe(d.driver.client(), &mid, topic.toUtf8().constData(), 1);
            if (rc != MOSQ_ERR_SUCCESS) {
                noteFailure(topic, mosquittoError(rc));
                continue;
            }
            auto pending = std::make_shared<Pending>();
            d.pendingSubscriptions[mid] = pending;
            armTimeout(this, pending, d.ackTimeout);
            sent.emplace_back(topic, std::move(pending));
        }
        d.driver.sync();
    }
    for (const auto& [topic, pending] : sent) {
        co_await pending->gate.wait();
        if (!pending->failure.isEmpty()) {
            noteFailure(topic, pending->failure);
        } else if (pending->code > 2) {
            noteFailure(topic, QStringLiteral("refused by the broker"));
        } else if (self && !m_impl->activeTopics.contains(topic)) {
            m_impl->activeTopics << topic;
        }
    }
    if (!self) {
        throw StateError(QStringLiteral("MQTT service has been disposed"));
    }
    if (!failures.isEmpty()) {
        MqttLog::write(QStringLiteral("MQTT subscribe failed: ") + loggedFailures.join(QStringLiteral("; ")));
        throw Exception(QStringLiteral("Subscribe failed: ") + failures.join(QStringLiteral("; ")));
    }
}

QCoro::Task<> MqttService::subscribeMany(QStringList topics)
{
    const QPointer<MqttService> self(this);
    QStringList invalid;
    for (const QString& topic : topics) {
        // A filter the protocol forbids can never be subscribed: it is refused, not remembered.
        if (mosquitto_sub_topic_check(topic.toUtf8().constData()) != MOSQ_ERR_SUCCESS) {
            invalid << topic;
        } else if (!m_impl->topics.contains(topic)) {
            m_impl->topics << topic;
        }
    }
    for (const QString& topic : invalid) {
        topics.removeAll(topic);
    }
    co_await connect();
    if (!self) {
        throw StateError(QStringLiteral("MQTT service has been disposed"));
    }
    co_await subscribeTopics(topics);
    if (!invalid.isEmpty()) {
        throw Exception(QStringLiteral("Subscribe failed: invalid topic filter ") + invalid.join(QStringLiteral(", ")));
    }
}

QCoro::Task<> MqttService::removeTopic()
{
    auto& d = *m_impl;
    if (!d.connected) {
        co_return;
    }
    d.topics.removeAll(clientBroadcastTopic);
    d.activeTopics.removeAll(clientBroadcastTopic);
    const int rc = mosquitto_unsubscribe(d.driver.client(), nullptr, clientBroadcastTopic.toUtf8().constData());
    d.driver.sync();
    if (rc != MOSQ_ERR_SUCCESS) {
        throw Exception(QStringLiteral("Unsubscribe failed: ") + mosquittoError(rc));
    }
}

QCoro::Task<> MqttService::publishBytes(QString topic, QByteArray bytes, int qos)
{
    const QPointer<MqttService> self(this);
    co_await connect();
    if (!self) {
        throw StateError(QStringLiteral("MQTT service has been disposed"));
    }
    auto& d = *m_impl;
    const int rc = mosquitto_publish(d.driver.client(),
                                     nullptr,
                                     topic.toUtf8().constData(),
                                     static_cast<int>(bytes.size()),
                                     bytes.constData(),
                                     qos,
                                     false);
    d.driver.sync();
    if (rc != MOSQ_ERR_SUCCESS) {
        MqttLog::write(QStringLiteral("MQTT publish on %1 failed: %2").arg(MqttLog::topic(topic), mosquittoError(rc)));
        throw Exception(QStringLiteral("Publish failed: ") + mosquittoError(rc));
    }
}

QCoro::Task<> MqttService::disconnect()
{
    auto& d = *m_impl;
    d.manualDisconnect = true;
    d.failPendingAnswers(QStringLiteral("cancelled by a disconnect"));
    ++d.connectionId;
    const int rc = d.driver.client() ? mosquitto_disconnect(d.driver.client()) : MOSQ_ERR_NO_CONN;
    d.driver.sync();
    d.connected = false;
    d.activeTopics.clear();
    report(MqttConnectionStatus::idle);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
        throw Exception(QStringLiteral("Disconnect failed: ") + mosquittoError(rc));
    }
    co_return;
}

void MqttService::dispose()
{
    auto& d = *m_impl;
    if (d.disposed) {
        return;
    }
    d.disposed = true;
    d.manualDisconnect = true;
    d.failPendingAnswers(QStringLiteral("MQTT service has been disposed"));
    ++d.connectionId;
    // A clean DISCONNECT, so the broker drops the will instead of announcing the station offline.
    if (d.driver.client()) {
        mosquitto_disconnect(d.driver.client());
    }
    d.driver.sync();
    d.connected = false;
    d.activeTopics.clear();
    report(MqttConnectionStatus::idle);
}

QCoro::Task<> MqttService::runReconnectLoop()
{
    const QPointer<MqttService> self(this);
    auto delay = m_impl->firstReconnectDelay;
    const auto shouldStop = [](const Impl& d) { return d.connected || d.manualDisconnect || d.disposed; };
    while (!shouldStop(*m_impl)) {
        emit reconnectWaitStarted(delay);
        co_await QCoro::sleepFor(delay);
        if (!self) {
            co_return;
        }
        if (shouldStop(*m_impl)) {
            break;
        }
        try {
            co_await connect();
        } catch (const std::exception& e) {
            MqttLog::write(QStringLiteral("MQTT reconnect attempt failed: ") + QString::fromUtf8(e.what()));
        }
        if (!self) {
            co_return;
        }
        delay = std::min(2 * delay, m_impl->longestReconnectDelay);
    }
    m_impl->reconnectLoopRunning = false;
}

QCoro::Task<> MqttService::publishHex()
{
    co_await publishBytes(QStringLiteral("test/resp"), hexToBuffer(), 1);
}

QByteArray MqttService::hexToBuffer()
{
    return hexToBuffer(testHexText);
}

QByteArray MqttService::hexToBuffer(const QString& text)
{
    QString digits = text;
    digits.remove(QRegularExpression(QStringLiteral("\\s")));
    if (digits.size() % 2 != 0) {
        throw FormatException(QStringLiteral("Hex 长度必须为偶数：") + QString::number(digits.size()));
    }
    QByteArray bytes;
    bytes.reserve(digits.size() / 2);
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        bool ok = false;
        const QString pair = digits.mid(i, 2);
        const uint value = pair.toUInt(&ok, 16);
        // toUInt accepts a sign; a pair such as "+1" is not two hexadecimal digits.
        const bool hexDigits = std::all_of(pair.begin(), pair.end(), [](QChar c) {
            return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
        });
        if (!ok || !hexDigits) {
            throw FormatException(QStringLiteral("Hex 字符无效：") + pair);
        }
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

const Observable<MqttConnectionStatus>& MqttService::status() const
{
    return m_impl->status;
}

BroadcastStream<MqttMessage>& MqttService::messages()
{
    return m_impl->messages;
}

bool MqttService::isConnected() const
{
    return m_impl->connected;
}

bool MqttService::isDisposed() const
{
    return m_impl->disposed;
}

QStringList MqttService::rememberedTopics() const
{
    return m_impl->topics;
}

QString MqttService::clientId() const
{
    return m_impl->options.clientId;
}

QString MqttService::willTopic() const
{
    return QString::fromUtf8(build::mqttWillTopicPrefix) + m_impl->options.clientId + QStringLiteral("/status");
}

void MqttService::setConnectTimeout(std::chrono::milliseconds timeout)
{
    m_impl->connectTimeout = timeout;
}

void MqttService::setAckTimeout(std::chrono::milliseconds timeout)
{
    m_impl->ackTimeout = timeout;
}

void MqttService::setKeepAlive(std::chrono::seconds keepAlive)
{
    m_impl->keepAlive = std::max(keepAlive, std::chrono::seconds(5));
}

void MqttService::setSilenceLimit(std::chrono::milliseconds limit)
{
    m_impl->silenceLimit = std::max(limit, std::chrono::milliseconds(0));
}

void MqttService::setReconnectDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest)
{
    m_impl->firstReconnectDelay = first;
    m_impl->longestReconnectDelay = std::max(first, longest);
}

} // namespace qv
