#pragma once

#include "common/entities/ops/app_release_info.h"
#include "common/services/release_manifest_verifier.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace qv {

struct AppUpdateCheckResult
{
    QString currentVersion;
    std::optional<AppReleaseInfo> latestRelease;
    bool hasUpdate = false;
};

// The version and build number of the running application.
struct AppPackageInfo
{
    QString version;
    QString buildNumber;
};

// What every platform's update service shares: the latest-release query, version comparison and
// the download of a release package with its size, digest and signed-manifest checks.
class AppUpdateServiceBase
{
public:
    using LatestReleaseQuery = std::function<QCoro::Task<AppReleaseInfo>(bool silentErrorToast)>;
    using PackageInfoSource = std::function<AppPackageInfo()>;
    using VerifierFactory = std::function<ReleaseManifestVerifier()>;
    using ProgressCallback = std::function<void(qint64 received, qint64 total)>;

    AppUpdateServiceBase();
    virtual ~AppUpdateServiceBase();
    AppUpdateServiceBase(const AppUpdateServiceBase&) = delete;
    AppUpdateServiceBase& operator=(const AppUpdateServiceBase&) = delete;

    // Defaults: AppUpdateAPI::getLatestWindowsReleaseInfo, the build's version and build number, and
    // the verifier with the build's key set.
    void setLatestReleaseQuery(LatestReleaseQuery query);
    void setPackageInfoSource(PackageInfoSource source);
    void setVerifierFactory(VerifierFactory factory);

    // The version text, then "+" and the build number when it is not blank.
    [[nodiscard]] QString currentVersionText() const;
    QCoro::Task<AppUpdateCheckResult> checkForUpdate(bool silentErrorToast);

    // Negative, 0 or positive. Numeric parts compared in turn (a missing part is 0); build numbers
    // decide only when both versions carry one; a "-" suffix of the core is ignored.
    [[nodiscard]] static int compareVersionText(const QString& a, const QString& b);
    // Trimmed, whitespace removed, lower case.
    [[nodiscard]] static QString normalizeChecksum(const QString& text);
    // The last segment of the URL's path as written (escapes kept), or empty when the URL does not
    // parse or the segment is not one plain file name: a name is made into a path below the
    // downloads folder, and ".", "..", separators or a drive colon would point elsewhere.
    [[nodiscard]] static QString fileNameFromUrl(const QString& url);
    [[nodiscard]] static bool isSecureDownloadUrl(const QString& url);
    // Lower-case hexadecimal SHA-256 of the file, read as a stream off the UI thread.
    static QCoro::Task<QString> calculateSha256(QString filePath);

    // Downloads the release's package into "downloads" of the update root and checks its size,
    // digest and signed manifest; the path of the verified package. A package that fails a check
    // stays until the next download replaces it.
    QCoro::Task<QString> downloadAndVerify(AppReleaseInfo release, ProgressCallback onReceiveProgress);

    [[nodiscard]] virtual QString updateRootDir() const = 0;
    [[nodiscard]] virtual QString fallbackDownloadFileName(const AppReleaseInfo& release) const = 0;

private:
    LatestReleaseQuery m_latestReleaseQuery;
    PackageInfoSource m_packageInfo;
    VerifierFactory m_verifierFactory;
};

} // namespace qv
