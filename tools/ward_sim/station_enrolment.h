#pragma once

#include <QString>
#include <QTimer>

#include <memory>

namespace qv::test {
class FakeBackend;
class FakeCertificateAuthority;
class MosquittoBroker;
} // namespace qv::test

namespace ward_sim {

// Stations enrol their own client certificate with the ward's certificate service, signed by the
// broker's CA; a ward starts with no certificate known, so a station from an earlier run (its
// fingerprint unknown here) enrols again. Every station that connects to the broker is announced
// with one printed line.
class StationEnrolment
{
public:
    StationEnrolment(qv::test::FakeBackend& backend, const qv::test::MosquittoBroker& broker);
    ~StationEnrolment();
    StationEnrolment(const StationEnrolment&) = delete;
    StationEnrolment& operator=(const StationEnrolment&) = delete;

    void print() const;

private:
    void announceNewStations();

    const qv::test::MosquittoBroker& m_broker;
    std::unique_ptr<qv::test::FakeCertificateAuthority> m_authority;
    QTimer m_watch;
    qint64 m_logSeen = 0; // bytes of the broker log already read
};

} // namespace ward_sim
