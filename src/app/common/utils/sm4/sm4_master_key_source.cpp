/*
 * Finds the SM4 master key and checks its length. load tries the test key, then the environment
 * variable, then the key file, and the first one present decides: a bad value there throws and the
 * later places are not tried. The key is looked up afresh on each call.
 */
#include "sm4_master_key_source.h"

#include "app_sm4_crypto.h"
#include "toolkit/exception.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace qv {

namespace {

// One slot for the whole process, written by setKeyForTesting and read by load without a lock, so
// set it before other threads load keys.
std::optional<QByteArray>& testKeySlot()
{
    static std::optional<QByteArray> key;
    return key;
}

QString lengthError()
{
    return QStringLiteral("SM4 master key must contain exactly 16 bytes");
}

QByteArray checkedKey(QByteArray key)
{
    if (key.size() != AppSm4Crypto::masterKeySize) {
        throw StateError(lengthError());
    }
    return key;
}

QByteArray decodeKey(const QString& text)
{
    QByteArray key;
    try {
        key = AppSm4Crypto::base64UrlDecodeNoPadding(text.trimmed());
    } catch (const Exception&) {
        // The decoder's own text is dropped: the key's text must not travel in an error.
        throw StateError(lengthError());
    }
    return checkedKey(std::move(key));
}

} // namespace

// The flag set here is what lets load take the test key.
Sm4MasterKeySource::Sm4MasterKeySource()
    : m_configDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
    , m_environmentVariable(environmentVariable)
    , m_isStationSource(true)
{
}

Sm4MasterKeySource::Sm4MasterKeySource(QString configDir, QByteArray environmentVariableName)
    : m_configDir(std::move(configDir))
    , m_environmentVariable(std::move(environmentVariableName))
{
}

// An empty directory gives an empty path rather than a bare file name, which would be looked up in
// the working directory.
QString Sm4MasterKeySource::filePath() const
{
    return m_configDir.isEmpty() ? QString() : QDir(m_configDir).filePath(QString::fromLatin1(fileName));
}

QByteArray Sm4MasterKeySource::load() const
{
    // The test key is raw bytes, so it skips the base64url decoding and gets only the length
    // check.
    if (m_isStationSource && testKeySlot()) {
        return checkedKey(*testKeySlot());
    }
    // A variable that is set but empty counts as unset, and the file is tried.
    if (!qEnvironmentVariableIsEmpty(m_environmentVariable.constData())) {
        return decodeKey(qEnvironmentVariable(m_environmentVariable.constData()));
    }
    const QString path = filePath();
    if (path.isEmpty() || !QFile::exists(path)) {
        throw StateError(lengthError());
    }
#ifdef Q_OS_UNIX
    // Like an SSH private key: a copy that other accounts could read is no longer a secret.
    constexpr QFile::Permissions othersAccess =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // Mode 0600 passes; 0640 is refused for its group read bit.
    if (QFile::permissions(path) & othersAccess) {
        throw StateError(QStringLiteral("SM4 master key file %1 must be accessible to its owner only (mode 0600)")
                             .arg(QDir::toNativeSeparators(path)));
    }
#endif
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(lengthError());
    }
    // A key file is 22 characters and a line end; a longer head is already not a key.
    const QByteArray content = file.read(4096);
    // decodeKey trims the text, so the line end in the file does no harm.
    return decodeKey(QString::fromUtf8(content));
}

QString Sm4MasterKeySource::encode(const QByteArray& key)
{
    return AppSm4Crypto::base64UrlEncodeNoPadding(key);
}

// Passing nullopt clears the slot. The length is not checked here, so a wrong one shows up as a
// StateError from load.
void Sm4MasterKeySource::setKeyForTesting(std::optional<QByteArray> key)
{
    testKeySlot() = std::move(key);
}

} // namespace qv
