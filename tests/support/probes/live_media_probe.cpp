// Watches one device's live stream the way the station receives it, before the preview pages
// exist: signs in to the back-end, asks for the live-media settings and a receiver token, tells the
// device to preview (67) over MQTT, joins its room and prints, every second, frames per second,
// throughput and the order counters. Sends 68 and leaves on SIGINT, SIGTERM or after --seconds.
//
//   source "$WARD_ENV"    # the env file ward_sim prints
//   live_media_probe --device QV24010001 [--user nurse --password Nurse@2024] [--seconds 10]
#include "build_settings.h"
#include "common/apis/http_util.h"
#include "common/utils/sm4/sm4_master_key_source.h"
#include "core/livekit/hex_data_receiver.h"
#include "core/mqtt/mqtt_service.h"
#include "core/protocol/packet_tool.h"
#include "plugins/live_stream_client/live_stream_client_linux.h"
#include "toolkit/exception.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QTimer>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>

namespace {

// Null, numbers and other non-string values become an empty string; get<std::string>() alone would
// throw on them.
QString text(const nlohmann::ordered_json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// The QByteArray constructor copies the bytes, so the result stays valid after the local frame is
// gone.
QByteArray command(std::uint16_t type, const QString& sn)
{
    const auto frame = qv::PacketTool::buildFrame(type, sn);
    return QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
}

// Reads the same PEM file that main() gives to the HTTP client. An unset variable or an unreadable
// file gives an empty list, not an error.
QList<QSslCertificate> trustedAuthorities()
{
    QFile file(qEnvironmentVariable("QV_API_CA_FILE"));
    return file.open(QIODevice::ReadOnly) ? QSslCertificate::fromData(file.readAll(), QSsl::Pem)
                                          : QList<QSslCertificate>{};
}

// Set by the signal handler, read by a timer: the one thing a handler may safely do.
volatile std::sig_atomic_t stopRequested = 0;

// Quitting the event loop from here would not be async-signal-safe, so the handler just leaves a
// mark that the stopPoll timer in main() picks up.
void requestStop(int)
{
    stopRequested = 1;
}

} // namespace

// Set-up runs step by step: QCoro::waitFor() spins a local event loop until each task is done, so
// the calls stay in order before exec() starts. Returns 2 for a missing device, 1 when a set-up
// step throws, and 0 after a normal stop.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Watches a device's live stream through the live-media relay."));
    parser.addHelpOption();
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("Device serial."), QStringLiteral("sn"));
    const QCommandLineOption user(
        QStringLiteral("user"), QStringLiteral("Staff account."), QStringLiteral("name"), QStringLiteral("nurse"));
    const QCommandLineOption password(QStringLiteral("password"),
                                      QStringLiteral("Its password."),
                                      QStringLiteral("text"),
                                      QStringLiteral("Nurse@2024"));
    const QCommandLineOption api(QStringLiteral("api"),
                                 QStringLiteral("Back-end base URL."),
                                 QStringLiteral("url"),
                                 QString::fromUtf8(qv::build::apiBaseUrl));
    const QCommandLineOption seconds(
        QStringLiteral("seconds"), QStringLiteral("Stop after this many seconds."), QStringLiteral("n"));
    parser.addOptions({device, user, password, api, seconds});
    // Prints the text and exits by itself for --help or an unknown option, so the code below sees
    // known options only.
    parser.process(app);
    const QString sn = parser.value(device);
    // QCommandLineParser has no notion of a required option, hence the check by hand; a missing
    // and an empty --device both end here.
    if (sn.isEmpty()) {
        std::fprintf(stderr, "live_media_probe: --device is required\n");
        return 2;
    }

    qv::HttpUtil http(QUrl(parser.value(api)), qv::Sm4MasterKeySource().load(), []() -> QCoro::Task<QString> {
        co_return QStringLiteral("live-media-probe");
    });
    QFile apiCa(qEnvironmentVariable("QV_API_CA_FILE"));
    if (apiCa.open(QIODevice::ReadOnly)) {
        http.addCaCertificates(apiCa.readAll());
    }
    qv::plugins::LiveStreamClientLinux client(trustedAuthorities());
    // Set for the whole class before a receiver is made. The client is declared ahead of the
    // receiver, so it is also destroyed after it.
    qv::HexDataReceiver::setLiveStreamClient(&client);

    // Declared outside the try block because the report timer and the shutdown below use them, but
    // filled inside it because their arguments come from the back-end's replies. Past the catch
    // both are non-null, since a failure returns.
    std::unique_ptr<qv::MqttService> mqtt;
    std::unique_ptr<qv::HexDataReceiver> receiver;
    try {
        const auto signIn =
            QCoro::waitFor(http.post(QStringLiteral("/app/auth/login"),
                                     nlohmann::ordered_json{{"userName", parser.value(user).toStdString()},
                                                            {"password", parser.value(password).toStdString()}}));
        // One set of options carries the token from the sign-in into both of the following
        // requests.
        qv::HttpRequestOptions signedIn;
        signedIn.headers.append({"Authorization", "Bearer " + text(signIn["data"]["token"]).toUtf8()});
        // The ["data"] refers into a temporary reply; plain auto copies it out before the reply is
        // destroyed, where a reference would dangle.
        const auto settings =
            QCoro::waitFor(http.get(QStringLiteral("/app/Setting/getLivekitMqtt"), {}, signedIn))["data"];
        // A url text "U" and port 7880 give "U:7880". A missing port becomes 0, while one of the
        // wrong JSON type throws and lands in the catch below.
        const QString liveMediaUrl =
            QStringLiteral("%1:%2").arg(text(settings["livekiturl"])).arg(settings.value("livekitport", 0));
        const auto grant = QCoro::waitFor(http.post(QStringLiteral("/livekit/livekit-receiver"),
                                                    nlohmann::ordered_json{{"deviceId", sn.toStdString()}},
                                                    signedIn));
        mqtt = std::make_unique<qv::MqttService>(
            qv::MqttServiceOptions{.host = text(settings["mqtturl"]),
                                   .port = settings.value("mqttport", 0),
                                   .clientId = QStringLiteral("live-media-probe"),
                                   .caPath = qEnvironmentVariable("QV_PROBE_MQTT_CA_FILE"),
                                   .certificatePath = qEnvironmentVariable("QV_PROBE_MQTT_CERT_FILE"),
                                   .privateKeyPath = qEnvironmentVariable("QV_PROBE_MQTT_KEY_FILE")});
        // Frames are dropped on arrival: the report needs just the receiver's own counters.
        receiver = std::make_unique<qv::HexDataReceiver>(
            [](std::exception_ptr error, const QString&) {
                std::printf("error: %s\n", qUtf8Printable(qv::errorText(error)));
            },
            [](const qv::HexFrame&) {},
            [](const QString& status) {
                std::printf("status: %s\n", qUtf8Printable(status));
                // Output to a pipe is block-buffered, so without the flush a reader would see the
                // status late.
                std::fflush(stdout);
            },
            text(grant["data"]["token"]),
            liveMediaUrl);
        // The receiver's start is awaited before 67 goes out, so it has finished starting by the
        // time the device is told to send.
        QCoro::waitFor(receiver->start());
        QCoro::waitFor(mqtt->publishBytes(QStringLiteral("bio/") + sn, command(67, sn), 1));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live_media_probe: %s\n", e.what());
        return 1;
    }

    // Printed between the receiver's one-second windows, so each line shows one whole window.
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, &app, [&] {
        const qv::ChunkOrderMonitor& order = receiver->orderMonitor();
        // The casts make each counter fit %lld whatever its own integer type is.
        std::printf("fps=%.1f kbps=%.1f bytes=%lld outOfOrder=%lld duplicate=%lld invalid=%lld status=%s\n",
                    receiver->frameRate().get(),
                    receiver->throughput().get(),
                    static_cast<long long>(receiver->totalBytes().get()),
                    static_cast<long long>(order.outOfOrderChunks.get()),
                    static_cast<long long>(order.duplicateChunks.get()),
                    static_cast<long long>(order.invalidChunks.get()),
                    qUtf8Printable(receiver->status().get()));
        std::fflush(stdout);
    });
    // The half-second delay comes on top of the first interval, so lines appear about 1.5, 2.5,
    // 3.5 seconds in; --seconds 10 prints about nine.
    QTimer::singleShot(500, &app, [&report] { report.start(1000); });
    // Installed after set-up, so until here a Ctrl-C has its default effect and ends the process
    // at once.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, &app, [] {
        if (stopRequested) {
            QCoreApplication::quit();
        }
    });
    // A signal is noticed within about 100 ms.
    stopPoll.start(100);
    // Without --seconds the probe runs until a signal. 10 becomes 10000 ms; text that is not a
    // number parses as 0 and stops it as soon as the loop runs.
    if (parser.isSet(seconds)) {
        QTimer::singleShot(parser.value(seconds).toInt() * 1000, &app, &QCoreApplication::quit);
    }
    QCoreApplication::exec();
    // Both ways of stopping leave exec() and pass through here, so the device is told to stop in
    // either case. waitFor() spins its own loop, which lets the publish finish although the main
    // one has ended.
    QCoro::waitFor(mqtt->publishBytes(QStringLiteral("bio/") + sn, command(68, sn), 1));
    // Awaited while the MQTT service and the stream client still exist; both are destroyed when
    // main() returns.
    QCoro::waitFor(receiver->dispose());
    return 0;
}
