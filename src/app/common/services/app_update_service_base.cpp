/*
 * Decides whether a newer release is on offer and fetches its installer to disk, handing out the
 * path only after the file has passed its checks. The check half awaits the release query and
 * compares version texts numerically, with the installed version built from the package info. The
 * download half takes a release and runs in a fixed order: URL, clean target, transfer, size,
 * digest, manifest, rollback index. Each failed step throws, so the later ones do not run. The
 * query, the package info and the verifier are replaceable functions called at the moment of use.
 */
#include "app_update_service_base.h"

#include "build_settings.h"
#include "common/apis/app_update_api.h"
#include "common/apis/http_util.h"
#include "toolkit/worker_pool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <QCoroFuture>

#include <algorithm>
#include <vector>

namespace qv {

namespace {

// A version text split into numbers that can be compared. An absent build differs from build 0:
// compareVersionText() ignores the build unless both sides have one.
struct ParsedVersion
{
    std::vector<std::int64_t> parts;
    std::optional<std::int64_t> build;
};

// The first run of decimal digits in the trimmed piece; 0 when there is none or it is too long.
std::int64_t extractNumber(const QString& piece)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    // Only the first run counts: "12rc3" gives 12.
    const auto match = digits.match(piece.trimmed());
    if (!match.hasMatch()) {
        return 0;
    }
    bool ok = false;
    const qint64 value = match.captured().toLongLong(&ok);
    return ok ? value : 0;
}

ParsedVersion parseVersion(const QString& text)
{
    const QString normalized = appreleaseinfo::normalizeVersion(text);
    const QStringList pieces = normalized.split(QLatin1Char('+'));
    ParsedVersion parsed;
    if (pieces.size() > 1) {
        parsed.build = extractNumber(pieces[1]);
    }
    // Everything from the first hyphen on is dropped, so a normalized "2.3.1-beta+45" gives parts
    // {2, 3, 1} and build 45, and ranks level with "2.3.1+45".
    const QString core = pieces[0].section(QLatin1Char('-'), 0, 0);
    for (const QString& piece : core.split(QLatin1Char('.'))) {
        if (!piece.trimmed().isEmpty()) {
            parsed.parts.push_back(extractNumber(piece));
        }
    }
    // Keeps at least one part, so a text without any reads as version 0.
    if (parsed.parts.empty()) {
        parsed.parts.push_back(0);
    }
    return parsed;
}

} // namespace

// The defaults are stored, not run: the verifier, for one, is made anew for each download.
AppUpdateServiceBase::AppUpdateServiceBase()
    : m_latestReleaseQuery([](bool silent) { return AppUpdateAPI::getLatestWindowsReleaseInfo(silent); })
    , m_packageInfo([] {
        return AppPackageInfo{QString::fromUtf8(build::appVersion), QString::fromUtf8(build::appBuildNumber)};
    })
    , m_verifierFactory([] { return ReleaseManifestVerifier::fromBuildSettings(); })
{
}

AppUpdateServiceBase::~AppUpdateServiceBase() = default;

void AppUpdateServiceBase::setLatestReleaseQuery(LatestReleaseQuery query)
{
    m_latestReleaseQuery = std::move(query);
}

void AppUpdateServiceBase::setPackageInfoSource(PackageInfoSource source)
{
    m_packageInfo = std::move(source);
}

void AppUpdateServiceBase::setVerifierFactory(VerifierFactory factory)
{
    m_verifierFactory = std::move(factory);
}

QString AppUpdateServiceBase::currentVersionText() const
{
    const AppPackageInfo info = m_packageInfo();
    const QString build = info.buildNumber.trimmed();
    return build.isEmpty() ? info.version : info.version + QLatin1Char('+') + info.buildNumber;
}

QCoro::Task<AppUpdateCheckResult> AppUpdateServiceBase::checkForUpdate(bool silentErrorToast)
{
    AppUpdateCheckResult result;
    result.currentVersion = currentVersionText();
    try {
        // A missing release is a normal answer: the result then carries the current version and no
        // latestRelease. Other exceptions pass through to the awaiting caller.
        result.latestRelease = co_await m_latestReleaseQuery(silentErrorToast);
    } catch (const NoPublishedAppReleaseException&) {
        co_return result;
    }
    result.hasUpdate = compareVersionText(result.latestRelease->version, result.currentVersion) > 0;
    co_return result;
}

// Negative, zero or positive as a is older than, level with or newer than b. Parts compare as
// numbers from the left, so {1, 10} beats {1, 9}, where a text comparison would say the opposite.
int AppUpdateServiceBase::compareVersionText(const QString& a, const QString& b)
{
    const ParsedVersion left = parseVersion(a);
    const ParsedVersion right = parseVersion(b);
    const std::size_t count = std::max(left.parts.size(), right.parts.size());
    for (std::size_t i = 0; i < count; ++i) {
        // The shorter version is padded with zeros: {1, 2} equals {1, 2, 0}.
        const std::int64_t l = i < left.parts.size() ? left.parts[i] : 0;
        const std::int64_t r = i < right.parts.size() ? right.parts[i] : 0;
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
    // The build only breaks a tie between equal parts. With a build on one side alone the versions
    // count as equal, so checkForUpdate() reports no update.
    if (left.build && right.build && *left.build != *right.build) {
        return *left.build < *right.build ? -1 : 1;
    }
    return 0;
}

// Lower case without whitespace, the form calculateSha256() returns, so that downloadAndVerify()
// can compare the two directly.
QString AppUpdateServiceBase::normalizeChecksum(const QString& text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QString checksum = text.trimmed();
    checksum.remove(whitespace);
    return checksum.toLower();
}

QString AppUpdateServiceBase::fileNameFromUrl(const QString& url)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid()) {
        return {};
    }
    // Kept encoded so that a %2F inside a name does not turn into a separator. The query is not
    // part of the path: "/rel/setup.exe/" gives "setup.exe" whatever follows the question mark.
    QString path = parsed.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // The name is joined to the download folder, so names that could point elsewhere are refused;
    // the empty result makes downloadAndVerify() use its fallback name.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('\\'))
        || name.contains(QLatin1Char(':'))) {
        return {};
    }
    return name;
}

bool AppUpdateServiceBase::isSecureDownloadUrl(const QString& url)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
           && !parsed.host().trimmed().isEmpty();
}

QCoro::Task<QString> AppUpdateServiceBase::calculateSha256(QString filePath)
{
    // Runs on a worker, as reading a whole installer takes time; the path is captured by value. An
    // empty array stands for a failed read, which is unambiguous because a SHA-256 digest has 32
    // bytes, even for an empty file.
    const auto hashFile = [filePath] {
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly)) {
            return QByteArray();
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        return hash.addData(&file) ? hash.result() : QByteArray();
    };
    // Named before it is awaited, as every worker's future is: GCC 12 destroys a callable made inside
    // a co_await expression twice.
    QFuture<QByteArray> hashing = runInBackground(hashFile);
    const QByteArray digest = co_await hashing;
    if (digest.isEmpty()) {
        throw Exception(QStringLiteral("无法读取安装包：") + filePath);
    }
    co_return QString::fromLatin1(digest.toHex());
}

// The release is taken by value because it is still read after the awaits, when a caller's object
// could be gone.
QCoro::Task<QString> AppUpdateServiceBase::downloadAndVerify(AppReleaseInfo release, ProgressCallback onReceiveProgress)
{
    const QString url = release.downloadUrl.trimmed();
    if (url.isEmpty()) {
        throw Exception(QStringLiteral("最新版本缺少下载地址"));
    }
    if (!isSecureDownloadUrl(url)) {
        throw Exception(QStringLiteral("更新包下载地址必须使用 HTTPS"));
    }
    const QString folder = QDir(updateRootDir()).filePath(QStringLiteral("downloads"));
    QString name = fileNameFromUrl(url);
    if (name.isEmpty()) {
        name = fallbackDownloadFileName(release);
    }
    const QString target = QDir(folder).filePath(name);
    // A leftover of the same name goes first, and the download does not start if it cannot be
    // removed.
    if (QFileInfo::exists(target) && !QFile::remove(target)) {
        throw Exception(QStringLiteral("无法删除旧的安装包：") + target);
    }
    if (!QDir().mkpath(folder)) {
        throw Exception(QStringLiteral("无法创建下载目录：") + folder);
    }
    co_await HttpUtil::instance().download(url, target, nullptr, std::move(onReceiveProgress));

    const qint64 length = QFileInfo(target).size();
    // Compared before hashing, as it costs far less. A size of zero or below in the release means
    // unknown and skips the comparison.
    if (release.fileSize > 0 && length != release.fileSize) {
        throw Exception(QStringLiteral("安装包大小不一致：期望 %1，实际 %2").arg(release.fileSize).arg(length));
    }
    const QString digest = co_await calculateSha256(target);
    const QString expected = normalizeChecksum(release.checksum);
    // An empty checksum skips only this comparison; the digest still goes to the verifier below.
    if (!expected.isEmpty() && expected != digest) {
        throw Exception(QStringLiteral("安装包 SHA256 校验失败"));
    }
    ReleaseManifestVerifier verifier = m_verifierFactory();
    // Named first: GCC 12 may destroy an aggregate temporary of a co_await expression twice.
    ReleaseManifestCheck check{
        .fileName = releaseFileNameFromPath(target),
        .fileSize = length,
        .manifestJson = release.manifestJson,
        .manifestSignature = release.manifestSignature,
        .productCode = release.productCode,
        .signatureAlg = release.signatureAlg,
        .signingKeyId = release.signingKeyId,
        .version = release.version,
        .sha256 = digest,
    };
    const ReleaseManifest manifest = co_await verifier.verify(std::move(check));
    // Recorded only once verify() has returned without throwing, so a rejected manifest cannot
    // move the remembered index.
    co_await verifier.rememberRollbackIndex(manifest);
    co_return target;
}

} // namespace qv
