/*
 * Keeps small settings in two stores: ordinary keys in a JSON preferences file mirrored by
 * m_prefs, sensitive texts in a SecureStorageBackend mirrored by m_secureStringCache. init() comes
 * first, since it fills both mirrors and the accessors throw StateError through prefs() until the
 * file has been read. From then on the getters answer from memory, while setters and remove()
 * change the storage first and its mirror second. A secure key found as plain text in the
 * preferences is moved over or dropped during init().
 */
#include "storage_service.h"

#include "common/utils/log_redaction.h"
#include "common/utils/logger_file.h"
#include "secure_storage_backend.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <QCoroTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

namespace qv {

namespace {

// Counts a secure-storage operation as under way for as long as it lives.
class PendingWrite
{
public:
    explicit PendingWrite(int& count)
        : m_count(count)
    {
        ++m_count;
    }

    ~PendingWrite()
    {
        --m_count;
    }

    // A copy would lower the count a second time without having raised it.
    PendingWrite(const PendingWrite&) = delete;
    PendingWrite& operator=(const PendingWrite&) = delete;

private:
    int& m_count;
};

// Sensitive texts; init() migrates them in this order.
const std::array<QString, 8> secureStringKeys = {
    QStringLiteral("user_token"),
    QStringLiteral("user_profile"),
    QStringLiteral("client_key"),
    QStringLiteral("app_install_id"),
    QStringLiteral("downloads_cache_key"),
    QStringLiteral("bluetooth_preview_known_devices"),
    QStringLiteral("emergency_audit_queue"),
    QStringLiteral("emergency_audit_queue_unreadable"),
};

// A plain copy that stays in the preferences keeps a secret in the clear: it is reported, and the
// next start's migration, which finds the plain copy again, deletes it again.
void reportPlainCopyLeft(const QString& key)
{
    LoggerFile::startup(LogRedaction::sanitizeText(
        QStringLiteral("[STORAGE] plain copy of secure key %1 could not be deleted; retried at the next start")
            .arg(key)));
}

QString defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace

StorageService::StorageService(QString folder, std::unique_ptr<SecureStorageBackend> secureStorage)
    : m_folder(folder.isEmpty() ? defaultFolder() : std::move(folder))
    , m_secureStorage(std::move(secureStorage))
{
    // m_folder is already settled here, so the default backend works in the same folder as the
    // preferences file.
    if (!m_secureStorage) {
        m_secureStorage = std::make_unique<PlatformSecureStorageBackend>(m_folder);
    }
}

StorageService::~StorageService() = default;

StorageService& StorageService::to()
{
    return registry().find<StorageService>();
}

bool StorageService::isSecureStringKey(const QString& key)
{
    return std::find(secureStringKeys.begin(), secureStringKeys.end(), key) != secureStringKeys.end();
}

QString StorageService::preferencesFilePath() const
{
    return QDir(m_folder).filePath(QStringLiteral("preferences.json"));
}

const QVariantMap& StorageService::prefs() const
{
    // An empty optional means init() has not read the file yet; an empty map is a valid,
    // initialised store.
    if (!m_prefs) {
        throw StateError(QStringLiteral("StorageService is not initialised"));
    }
    return *m_prefs;
}

QVariantMap StorageService::readPrefsFile() const
{
    QFile file(preferencesFilePath());
    // A missing file is an ordinary first start and reads as no preferences.
    if (!QFileInfo::exists(file.fileName())) {
        return {};
    }
    // Throws instead of returning an empty map: writePref() writes back what it read here, so an
    // empty result would replace all stored keys with the one being written.
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception(QStringLiteral("Preferences cannot be read: ") + file.errorString());
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw Exception(QStringLiteral("Preferences file is malformed: ") + preferencesFilePath());
    }
    return document.object().toVariantMap();
}

// Applies one change to a fresh read of the file: with {"a":1,"b":true} on disk, key "b" and
// nullopt leave {"a":1}. A file that cannot be read or parsed throws from readPrefsFile(); false
// stands for a failed write.
bool StorageService::writePref(const QString& key, const std::optional<QVariant>& value)
{
    QVariantMap next = readPrefsFile();
    if (value) {
        next.insert(key, *value);
    } else {
        next.remove(key);
    }
    // QSaveFile writes to a temporary file and puts it in place on commit(), so an interrupted
    // write leaves the old preferences whole.
    QSaveFile file(preferencesFilePath());
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(QJsonDocument(QJsonObject::fromVariantMap(next)).toJson(QJsonDocument::Indented));
    // commit() also fails when the write before it failed, which is why that result is not looked
    // at.
    if (!file.commit()) {
        return false;
    }
    m_prefs = std::move(next);
    return true;
}

void StorageService::deletePlainCopy(const QString& key)
{
    if (!writePref(key, std::nullopt)) {
        reportPlainCopyLeft(key);
    }
}

QCoro::Task<StorageService*> StorageService::init()
{
    if (m_prefs) {
        throw StateError(QStringLiteral("StorageService is already initialised"));
    }
    if (!QDir().mkpath(m_folder)) {
        throw Exception(QStringLiteral("Preferences folder cannot be created: ") + m_folder);
    }
    // Has to precede the migration, which looks for plain copies in m_prefs.
    m_prefs = readPrefsFile();
    co_await migrateAndPreloadSecureStrings();
    co_return this;
}

QCoro::Task<> StorageService::migrateAndPreloadSecureStrings()
{
    for (const QString& key : secureStringKeys) {
        const std::optional<QString> secureValue = co_await m_secureStorage->read(key);
        // Only text is a plain copy of a secure string; a boolean under the same name is a
        // preference of its own (booleans never go to secure storage).
        const QVariant plain = m_prefs->value(key);
        const bool hasPlainCopy = plain.typeId() == QMetaType::QString;
        if (secureValue) {
            // The secure value is the truth; a differing plain copy is stale and goes unread.
            m_secureStringCache[key] = *secureValue;
            if (hasPlainCopy) {
                deletePlainCopy(key);
            }
        } else if (hasPlainCopy) {
            const QString plainValue = plain.toString();
            // The secure write comes before the plain copy is deleted: if it throws, the text
            // still exists in the preferences and the next start finds it there.
            co_await m_secureStorage->write(key, plainValue);
            m_secureStringCache[key] = plainValue;
            deletePlainCopy(key);
        } else {
            m_secureStringCache.erase(key);
        }
    }
}

QString StorageService::getString(const QString& key) const
{
    // Called before the key is examined, so that secure keys also throw before init() instead of
    // looking absent.
    const QVariantMap& values = prefs();
    if (isSecureStringKey(key)) {
        const auto it = m_secureStringCache.find(key);
        return it == m_secureStringCache.end() ? QString() : it->second;
    }
    const QVariant value = values.value(key);
    // Nothing is converted: a stored number 5 reads as an empty string, just as an absent key
    // does.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QCoro::Task<bool> StorageService::setString(QString key, QString value)
{
    (void)prefs();
    if (!isSecureStringKey(key)) {
        co_return writePref(key, value);
    }
    {
        // The scope ends the count as soon as the backend is done, also when it throws; otherwise
        // waitForPendingWrites() would never return.
        const PendingWrite pending(m_pendingSecureWrites);
        co_await m_secureStorage->write(key, value);
    }
    // Reached only after the backend accepted the text, so a failed write leaves the previous one
    // readable.
    m_secureStringCache[key] = value;
    if (m_prefs->contains(key)) {
        deletePlainCopy(key);
    }
    co_return true;
}

bool StorageService::getBool(const QString& key) const
{
    const QVariant value = prefs().value(key);
    // Absent keys and other types give false, even the text "true".
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QCoro::Task<bool> StorageService::setBool(QString key, bool value)
{
    (void)prefs();
    co_return writePref(key, value);
}

std::optional<qint64> StorageService::getInt(const QString& key) const
{
    const QVariant value = prefs().value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double number = value.toDouble();
        // Accepts a double only if it is whole and below 2^53 (about 9.007e15), where doubles
        // still hold each integer exactly: 3.0 gives 3, while 3.5 and 1e16 give nullopt.
        if (std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 9.0e15) {
            return static_cast<qint64>(number);
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

QCoro::Task<bool> StorageService::setInt(QString key, qint64 value)
{
    (void)prefs();
    co_return writePref(key, value);
}

QCoro::Task<> StorageService::waitForPendingWrites()
{
    // Polls the shared count, so operations that start during the wait prolong it.
    while (m_pendingSecureWrites > 0) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
}

QCoro::Task<bool> StorageService::remove(QString key)
{
    (void)prefs();
    if (!isSecureStringKey(key)) {
        co_return writePref(key, std::nullopt);
    }
    {
        const PendingWrite pending(m_pendingSecureWrites);
        co_await m_secureStorage->delete_(key);
    }
    m_secureStringCache.erase(key);
    if (m_prefs->contains(key)) {
        deletePlainCopy(key);
    }
    co_return true;
}

} // namespace qv
