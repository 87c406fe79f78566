/*
 * Ties the live-media relay to the back-end and the simulated devices. The relay and the token
 * route share one LiveMediaTokens object, so both work with the same key. After construction the
 * caller adds the relay's authority to the station's file and then attaches the devices.
 */
#include "live_media_ward.h"

#include "build_settings.h"
#include "device_live_stream.h"
#include "device_simulator.h"
#include "fake_backend.h"
#include "live_media_relay.h"
#include "live_media_tokens.h"

#include <QFile>
#include <QUrl>

#include <cstdio>
#include <stdexcept>

namespace {

constexpr int defaultLiveMediaPort = 7880;

} // namespace

LiveMediaWard::LiveMediaWard(qv::test::FakeBackend& backend, bool takeFreePort)
    : m_tokens(std::make_shared<qv::test::LiveMediaTokens>())
{
    const QUrl builtIn(QString::fromUtf8(qv::build::livekitServer));
    // Port 0 lets the system choose a free port, so port() asks the relay for the real one. The
    // default applies when the built-in address names no port.
    const int port = takeFreePort ? 0 : builtIn.port(defaultLiveMediaPort);
    try {
        m_relay = std::make_unique<qv::test::LiveMediaRelay>(m_tokens, static_cast<quint16>(port));
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string(error.what()) + "; is another ward running?");
    }
    installLiveMediaTokenRoute(backend, m_tokens);
}

LiveMediaWard::~LiveMediaWard() = default;

QString LiveMediaWard::stationUrl() const
{
    return QStringLiteral("wss://127.0.0.1");
}

int LiveMediaWard::port() const
{
    return m_relay->port();
}

void LiveMediaWard::trustIn(const QString& apiCaPath) const
{
    QFile file(apiCaPath);
    // Appending keeps the back-end's authority already in the file, so that one must be written
    // first. The leading newline separates the two PEM blocks.
    if (!file.open(QIODevice::Append) || file.write("\n" + m_relay->caCertificatePem()) < 0) {
        throw std::runtime_error("cannot add the relay's authority to " + apiCaPath.toStdString());
    }
}

void LiveMediaWard::streamFrom(const std::vector<std::unique_ptr<qv::test::DeviceSimulator>>& devices)
{
    for (const auto& device : devices) {
        m_streams.push_back(std::make_unique<qv::test::DeviceLiveStream>(*device, *m_relay));
    }
}

void LiveMediaWard::print() const
{
    std::printf("live-media relay: %s (rooms of every device; streams while a device previews)\n",
                qPrintable(m_relay->url()));
}
