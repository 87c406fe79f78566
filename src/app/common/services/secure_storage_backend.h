#pragma once

#include <QString>

#include <QCoroTask>

#include <map>
#include <optional>

namespace qv {

// The store of the few sensitive texts (token, profile, identities, cache key). Every operation
// fails by throwing qv::Exception; callers decide what a failure means.
class SecureStorageBackend
{
public:
    virtual ~SecureStorageBackend() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Deleting a key that has no value succeeds.
    virtual QCoro::Task<> delete_(QString key) = 0;
};

// The platform's secure storage on this system: one AES-256-GCM encrypted file beside a 32-byte
// key that only the owner may read. Both live in the given folder (the application-support folder).
//
// The key file is created owner-only from the first byte on. A key file that group or others may
// access is refused rather than repaired: whoever could read it may already hold the key, and
// quietly narrowing the mode would hide that.
//
// Operations run on the calling thread: the file is small, and one read-modify-write at a time
// keeps two writes from losing each other's keys.
class PlatformSecureStorageBackend : public SecureStorageBackend
{
public:
    explicit PlatformSecureStorageBackend(QString folder);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> delete_(QString key) override;

    [[nodiscard]] QString keyFilePath() const;
    [[nodiscard]] QString dataFilePath() const;

private:
    [[nodiscard]] std::map<QString, QString> load();
    void save(const std::map<QString, QString>& values);

    QString m_folder;
};

} // namespace qv
