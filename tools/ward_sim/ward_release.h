#pragma once

#include <QString>

#include <memory>
#include <optional>

class QCommandLineParser;

namespace qv::test {
class FakeBackend;
class FakeReleaseRoutes;
} // namespace qv::test

namespace ward_sim {

// The device firmware the ward's back-end publishes; the simulated devices start below it.
inline const QString firmwareReleaseVersion = QStringLiteral("1.4.2");

struct WardReleaseOptions
{
    bool offerUpdate = false;
    QString signingKeyFile; // PEM private key that signs the offered release's manifest
    QString signingKeyId;
    QString packageFile; // the package the offered release downloads
};

// Adds "--offer-update", "--release-key FILE", "--release-key-id ID" and "--update-package FILE".
void addWardReleaseOptions(QCommandLineParser& parser);
// nullopt (with a message on stderr) when an offered update lacks its key or package.
std::optional<WardReleaseOptions> readWardReleaseOptions(const QCommandLineParser& parser);

// The ward's published station release: by default the station's own version, so a station finds
// no update; with --offer-update a newer one whose package is served over the back-end's HTTPS and
// whose manifest is signed with the given key.
class WardRelease
{
public:
    WardRelease(qv::test::FakeBackend& backend, const WardReleaseOptions& options);
    ~WardRelease();
    WardRelease(const WardRelease&) = delete;
    WardRelease& operator=(const WardRelease&) = delete;

    void print() const;

private:
    std::unique_ptr<qv::test::FakeReleaseRoutes> m_routes;
    QString m_summary;
};

} // namespace ward_sim
