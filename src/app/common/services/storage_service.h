#pragma once

#include <QString>
#include <QVariantMap>

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>

namespace qv {

class SecureStorageBackend;

// The application's key-value store for small things that survive a restart. Ordinary keys live in
// a preferences file (a JSON object of texts, booleans and numbers, "preferences.json" in the
// folder); the eight sensitive keys live in secure storage and are mirrored in memory so that every
// read is synchronous. Registered once, permanently, after init() completed.
//
// Every preference write re-reads the file, applies its one change and replaces the file; memory
// follows only when the file was written, so a reported false means nothing changed. Re-reading
// keeps keys that another reader-writer of the same file (the release manifest's rollback index) put
// there in the meantime.
class StorageService
{
public:
    // Both folder and backend default to the platform's: the application-support folder and
    // PlatformSecureStorageBackend in it.
    explicit StorageService(QString folder = {}, std::unique_ptr<SecureStorageBackend> secureStorage = nullptr);
    ~StorageService();

    StorageService(const StorageService&) = delete;
    StorageService& operator=(const StorageService&) = delete;

    // The registered instance; throws StateError when none is registered.
    static StorageService& to();

    // Opens the preferences and moves every plain copy of a secure key into secure storage. Throws
    // StateError when called a second time.
    QCoro::Task<StorageService*> init();

    [[nodiscard]] QString getString(const QString& key) const;
    QCoro::Task<bool> setString(QString key, QString value);
    [[nodiscard]] bool getBool(const QString& key) const;
    QCoro::Task<bool> setBool(QString key, bool value);
    // A whole number; absent, or a value that is not a whole number, gives nullopt.
    [[nodiscard]] std::optional<qint64> getInt(const QString& key) const;
    QCoro::Task<bool> setInt(QString key, qint64 value);
    // Secure keys: the secure copy is deleted before the memory copy goes, and a failed delete
    // reaches the caller with the entry still in place, so a logout never looks done while the
    // token is still on disk.
    QCoro::Task<bool> remove(QString key);

    [[nodiscard]] QString preferencesFilePath() const;

    // Completes once no secure-storage write or delete is under way, so a process about to end
    // loses none of them.
    QCoro::Task<> waitForPendingWrites();

private:
    [[nodiscard]] static bool isSecureStringKey(const QString& key);
    QCoro::Task<> migrateAndPreloadSecureStrings();
    [[nodiscard]] const QVariantMap& prefs() const;
    [[nodiscard]] QVariantMap readPrefsFile() const;
    // Writes the map with the one change applied; false (and memory unchanged) when it cannot.
    bool writePref(const QString& key, const std::optional<QVariant>& value);
    void deletePlainCopy(const QString& key);

    QString m_folder;
    std::optional<QVariantMap> m_prefs;
    std::unique_ptr<SecureStorageBackend> m_secureStorage;
    std::map<QString, QString> m_secureStringCache;
    int m_pendingSecureWrites = 0;
};

} // namespace qv
