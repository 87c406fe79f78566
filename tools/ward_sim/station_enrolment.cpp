#include "station_enrolment.h"

#include "build_settings.h"
#include "fake_backend.h"
#include "fake_certificate_authority.h"
#include "mosquitto_broker.h"

#include <QRegularExpression>

#include <chrono>
#include <cstdio>

namespace ward_sim {

using namespace std::chrono_literals;

StationEnrolment::StationEnrolment(qv::test::FakeBackend& backend, const qv::test::MosquittoBroker& broker)
    : m_broker(broker)
    , m_authority(std::make_unique<qv::test::FakeCertificateAuthority>(backend, broker.pki()))
{
    m_watch.setInterval(500ms);
    QObject::connect(&m_watch, &QTimer::timeout, [this] { announceNewStations(); });
    m_watch.start();
}

StationEnrolment::~StationEnrolment() = default;

void StationEnrolment::print() const
{
    std::printf("stations enrol their client certificate with the ward (signed by the broker's CA); "
                "a connected station prints \"station connected: <client id>\"\n");
}

void StationEnrolment::announceNewStations()
{
    // The broker logs every message of the ward: only what it wrote since the last look is read,
    // and only whole lines, so a line still being written is read once it is complete.
    const QByteArray fresh = m_broker.logFrom(m_logSeen);
    const qsizetype end = fresh.lastIndexOf('\n') + 1;
    if (end == 0) {
        return;
    }
    m_logSeen += end;
    static const QRegularExpression connected(QStringLiteral("New client connected from (\\S+) as (\\S+)"));
    const QString prefix = QString::fromUtf8(qv::build::mqttClientIdPrefix);
    auto matches = connected.globalMatch(QString::fromUtf8(fresh.left(end)));
    while (matches.hasNext()) {
        const auto match = matches.next();
        if (match.captured(2).startsWith(prefix)) {
            std::printf("station connected: %s\n", qPrintable(match.captured(2)));
            std::fflush(stdout);
        }
    }
}

} // namespace ward_sim
