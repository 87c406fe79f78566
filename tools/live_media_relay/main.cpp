// The live-media relay on its own, for a station or a device simulator outside the local ward:
// WebSockets over TLS on 127.0.0.1, rooms named on the command line, tokens checked with the key of
// an owner-only key file (made with a random key when missing) that the issuer of the tokens shares.
// Writes the relay's authority to a PEM file for the clients to trust and runs until SIGINT or
// SIGTERM.
//
//   live_media_relay --key-file KEY --ca-out CA.pem [--port 7880] --room QV24010001 [--room …]

#include "live_media_relay.h"
#include "live_media_tokens.h"
#include "test_pki.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

QByteArray loadOrCreateKey(const QString& path)
{
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("cannot read the key file " + path.toStdString());
        }
        const QByteArray key = QByteArray::fromHex(file.readAll().trimmed());
        if (key.size() < 16) {
            throw std::runtime_error("the key file must hold at least 16 bytes in hexadecimal");
        }
        return key;
    }
    QByteArray random(32, Qt::Uninitialized);
    for (char& byte : random) {
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    qv::test::TestPki::writePemFile(path, random.toHex() + "\n");
    return random;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs the live-media relay on loopback."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port on 127.0.0.1 (0 takes a free one)."),
                                  QStringLiteral("port"),
                                  QStringLiteral("7880"));
    const QCommandLineOption keyFile(
        QStringLiteral("key-file"), QStringLiteral("Owner-only file of the token key (hex)."), QStringLiteral("path"));
    const QCommandLineOption caOut(QStringLiteral("ca-out"),
                                   QStringLiteral("Where to write the relay's authority (PEM)."),
                                   QStringLiteral("path"));
    const QCommandLineOption room(
        QStringLiteral("room"), QStringLiteral("A room (device serial)."), QStringLiteral("sn"));
    parser.addOptions({port, keyFile, caOut, room});
    parser.process(app);
    if (!parser.isSet(keyFile) || !parser.isSet(caOut)) {
        std::fprintf(stderr, "live_media_relay: --key-file and --ca-out are required\n");
        return 2;
    }
    try {
        auto tokens = std::make_shared<qv::test::LiveMediaTokens>(loadOrCreateKey(parser.value(keyFile)));
        qv::test::LiveMediaRelay relay(tokens, static_cast<quint16>(parser.value(port).toUInt()));
        qv::test::TestPki::writePemFile(parser.value(caOut), relay.caCertificatePem());
        for (const QString& name : parser.values(room)) {
            relay.openRoom(name);
        }
        std::signal(SIGINT, requestStop);
        std::signal(SIGTERM, requestStop);
        QTimer stopPoll;
        QObject::connect(&stopPoll, &QTimer::timeout, &app, [] {
            if (stopRequested) {
                QCoreApplication::quit();
            }
        });
        stopPoll.start(100);
        std::printf(
            "live-media relay: %s (publishers at %s)\n", qPrintable(relay.url()), qPrintable(relay.publisherUrl()));
        std::fflush(stdout);
        QCoreApplication::exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "live_media_relay: %s\n", error.what());
        return 1;
    }
    return 0;
}
