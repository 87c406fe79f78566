/*
 * Publishes the firmware and station releases that the simulated back-end offers. The options are
 * checked first for a complete set, then the constructor sets up the routes: firmware in either
 * case, then the station's current version or a signed newer one. It also fixes the summary line
 * that print() shows later.
 */
#include "ward_release.h"

#include "build_settings.h"
#include "fake_release_routes.h"
#include "release_signing.h"
#include "toolkit/utf8.h"

#include <QCommandLineParser>
#include <QFile>
#include <QVersionNumber>

#include <cstdio>
#include <stdexcept>

namespace ward_sim {

namespace {

const QCommandLineOption offerUpdateOption(QStringLiteral("offer-update"),
                                           QStringLiteral("Publish a release newer than the station's own."));
const QCommandLineOption keyOption(QStringLiteral("release-key"),
                                   QStringLiteral("PEM private key (P-256) that signs release manifests."),
                                   QStringLiteral("file"));
// Its default makes the key id optional, so the completeness check leaves it out.
const QCommandLineOption keyIdOption(QStringLiteral("release-key-id"),
                                     QStringLiteral("Key id the station's build knows the key by."),
                                     QStringLiteral("id"),
                                     QStringLiteral("wardtest-2026-12"));
const QCommandLineOption packageOption(QStringLiteral("update-package"),
                                       QStringLiteral("Package (zip) of the offered release."),
                                       QStringLiteral("file"));

// Comes from the build settings compiled into this tool, so "no update" holds for a station of
// that same version.
QString stationVersion()
{
    return QString::fromUtf8(qv::build::appVersion);
}

// The station's version with its last part raised by one.
QString newerVersion()
{
    QList<int> parts = QVersionNumber::fromString(stationVersion()).segments();
    // Padding to three parts makes 1.4 into 1.4.0 and then 1.4.1, not 1.5. It also keeps last()
    // valid when the version text has no leading number: the list is then empty and the result is
    // 0.0.1.
    while (parts.size() < 3) {
        parts.append(0);
    }
    parts.last() += 1;
    return QVersionNumber(parts).toString();
}

} // namespace

void addWardReleaseOptions(QCommandLineParser& parser)
{
    parser.addOptions({offerUpdateOption, keyOption, keyIdOption, packageOption});
}

std::optional<WardReleaseOptions> readWardReleaseOptions(const QCommandLineParser& parser)
{
    WardReleaseOptions options;
    options.offerUpdate = parser.isSet(offerUpdateOption);
    options.signingKeyFile = parser.value(keyOption);
    options.signingKeyId = parser.value(keyIdOption);
    options.packageFile = parser.value(packageOption);
    // Only checks that both paths were given; the files themselves are first opened in the
    // WardRelease constructor.
    if (options.offerUpdate && (options.signingKeyFile.isEmpty() || options.packageFile.isEmpty())) {
        std::fprintf(stderr, "ward_sim: --offer-update needs --release-key and --update-package\n");
        return std::nullopt;
    }
    return options;
}

// Throws std::runtime_error when the update package cannot be opened, so a caller must be ready
// for construction to fail. The firmware file name spells out its version and has to change
// together with firmwareReleaseVersion.
WardRelease::WardRelease(qv::test::FakeBackend& backend, const WardReleaseOptions& options)
    : m_routes(std::make_unique<qv::test::FakeReleaseRoutes>(backend))
{
    // Device firmware is a product of its own: the ward's devices run older versions than this.
    m_routes->setLatestOf(
        QStringLiteral("FW"),
        qv::json::Json{{"version", qv::toUtf8(firmwareReleaseVersion)},
                       {"productCode", "FW"},
                       {"downloadUrl", qv::toUtf8(m_routes->packageUrl(QStringLiteral("fw_1.4.2.bin")))},
                       {"releaseNotes", "床旁设备固件"}});
    // Without an offered update the key and package options are ignored, even if they were given.
    if (!options.offerUpdate) {
        m_routes->setLatest(qv::json::Json{
            {"version", qv::toUtf8(stationVersion())}, {"productCode", "APP_WINDOWS"}, {"releaseNotes", "当前版本"}});
        m_summary = QStringLiteral("release: the station's own version %1 (no update)").arg(stationVersion());
        return;
    }
    QFile package(options.packageFile);
    if (!package.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read the update package " + options.packageFile.toStdString());
    }
    const qv::test::ReleaseSigningKey key(options.signingKeyFile);
    qv::test::ReleaseDraft draft;
    draft.version = newerVersion();
    // Version 1.4.3 gives app_windows_1.4.3.zip. The download URL and the stored package both use
    // this name, so they must stay the same.
    draft.fileName = QStringLiteral("app_windows_") + draft.version + QStringLiteral(".zip");
    draft.package = package.readAll();
    draft.downloadUrl = m_routes->packageUrl(draft.fileName);
    draft.keyId = options.signingKeyId;
    draft.rollbackIndex = 1;
    draft.releaseNotes = QStringLiteral("本地病区模拟的更新版本");
    // The package is in place before the release that points to it is announced.
    m_routes->setPackage(draft.fileName, draft.package);
    m_routes->setLatest(qv::test::signedReleaseData(draft, key));
    m_summary = QStringLiteral("release: update offered, version %1 (%2 bytes at %3)")
                    .arg(draft.version)
                    .arg(draft.package.size())
                    .arg(draft.downloadUrl);
}

// Defined here because the header only forward-declares FakeReleaseRoutes, and unique_ptr needs
// the complete type to delete it.
WardRelease::~WardRelease() = default;

void WardRelease::print() const
{
    std::printf("%s\n", qPrintable(m_summary));
    std::printf("device firmware release: %s\n", qPrintable(firmwareReleaseVersion));
}

} // namespace ward_sim
