#pragma once

#include "common/apis/http_download_sink.h"
#include "common/services/uncached_file_writer.h"
#include "toolkit/exception.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

// One file of a session folder that could not be decrypted.
struct EncryptedFileCacheMaterializationIssue
{
    QString encryptedFile;
    QString targetFile;
};

// Some files of a plain work folder could not be decrypted; the others were.
class EncryptedFileCacheMaterializationException : public Exception
{
public:
    EncryptedFileCacheMaterializationException(QString workDir,
                                               std::vector<EncryptedFileCacheMaterializationIssue> issues);

    [[nodiscard]] const QString& workDir() const noexcept
    {
        return m_workDir;
    }

    [[nodiscard]] const std::vector<EncryptedFileCacheMaterializationIssue>& issues() const noexcept
    {
        return m_issues;
    }

private:
    QString m_workDir;
    std::vector<EncryptedFileCacheMaterializationIssue> m_issues;
};

// One counted hold on a plain work folder. Copies share the hold: releasing any copy releases it
// once, and every later release gives false.
class PlainWorkDirLease
{
public:
    [[nodiscard]] const QString& workDir() const;
    [[nodiscard]] bool isReleased() const;

    // Gives whether the folder was deleted: only when this was its last lease and cleanup is asked.
    QCoro::Task<bool> release(bool cleanup = true) const;

private:
    friend class EncryptedFileCacheService;
    explicit PlainWorkDirLease(QString workDir);

    struct State
    {
        QString workDir;
        bool isReleased = false;
    };

    std::shared_ptr<State> m_state;
};

// The encrypted copy of a file made while the file's bytes arrive, as a download's sink: the same
// format as encryptFile writes, sealed piece by piece as the bytes come, so the file is never read
// back for it. The copy stays under a temporary name beside its place until commit(); a writer
// dropped before that leaves nothing behind. write, finish and discard run on one thread of the
// download at a time; commit runs after the download has ended.
class EncryptedCopyWriter : public HttpDownloadSink
{
public:
    EncryptedCopyWriter(QByteArray key, QString encryptedFile);
    ~EncryptedCopyWriter() override;
    EncryptedCopyWriter(const EncryptedCopyWriter&) = delete;
    EncryptedCopyWriter& operator=(const EncryptedCopyWriter&) = delete;

    bool write(const char* data, qint64 size) override;
    bool finish() override;
    void discard() override;
    [[nodiscard]] QString errorString() const override;

    // Every byte was sealed and the copy is complete under its temporary name.
    [[nodiscard]] bool isFinished() const
    {
        return m_isFinished;
    }

    // Moves the finished copy into place, replacing an older one. Throws Exception.
    void commit();

private:
    void open();
    void sealPending();
    // Seals one piece of `plain` into the file's next block, framed as the format has it.
    void sealInto(const unsigned char* plain, qint64 size);

    const QByteArray m_key;
    const QString m_target;
    const QString m_temporary;
    // Nobody reads the copy back soon: it goes past the page cache, which would only cost the page
    // work for every byte and push out the plain files that are read next.
    UncachedFileWriter m_out;
    QByteArray m_piece;
    qint64 m_pending = 0;
    qint64 m_plainSize = 0;
    bool m_isOpen = false;
    bool m_isFinished = false;
    bool m_isCommitted = false;
    QString m_error;
};

// Downloaded session files are kept on disk only encrypted (".qvc": header length, JSON header,
// AES-256-GCM chunks of at most 1 MiB); plain working copies live in a ".plain" tree beside the
// session folders and are shared through counted leases. The key lives in secure storage under
// "downloads_cache_key" and is read again for every file.
//
// File work runs on a worker thread with copied inputs; the lease table and deletions stay on the
// UI thread. Names of files and folders come from the server: each must be one plain component.
class EncryptedFileCacheService
{
public:
    EncryptedFileCacheService() = delete;

    using TransferProgress = std::function<void(qint64 received, qint64 total)>;
    using MaterializeProgress = std::function<void(qint64 done, qint64 total)>;

    static constexpr qint64 chunkSize = 1048576;
    static constexpr qint64 maxHeaderLength = 65536;

    static QCoro::Task<> encryptFile(QString encryptedFile, QString plainFile);
    // A writer for the encrypted copy of a file still to arrive, under the cache's key.
    static QCoro::Task<std::shared_ptr<EncryptedCopyWriter>> openEncryptedCopy(QString encryptedFile);
    static QCoro::Task<> decryptFile(QString encryptedFile, QString plainFile, TransferProgress onProgress = {});

    static QCoro::Task<bool> isEncryptedFileReady(QString encryptedFile, std::optional<qint64> expectedPlainSize = {});
    static QCoro::Task<bool> isPlainFileCurrent(QString plainFile, QString encryptedFile);

    // Path arithmetic only; nothing is created. Throws ArgumentError for a folder whose own name is
    // not one plain component.
    [[nodiscard]] static QString workDirForCanonicalDir(const QString& canonicalDir);
    [[nodiscard]] static QString canonicalDirForWorkDir(const QString& dir);

    // Throws EncryptedFileCacheMaterializationException after trying every file, and ArgumentError
    // (before touching anything) for a name that is not one plain component.
    static QCoro::Task<> materializeSessionDir(QString workDir,
                                               std::optional<QStringList> fileNames = std::nullopt,
                                               MaterializeProgress onProgress = {});
    static QCoro::Task<QString> materializeWorkDirForCanonicalDir(QString canonicalDir,
                                                                  std::optional<QStringList> fileNames = std::nullopt,
                                                                  MaterializeProgress onProgress = {});
    static QCoro::Task<PlainWorkDirLease>
    materializeWorkDirLeaseForCanonicalDir(QString canonicalDir, std::optional<QStringList> fileNames = std::nullopt);

    // Throws ArgumentError "Not a managed plain work directory" for a folder outside ".plain".
    [[nodiscard]] static PlainWorkDirLease acquirePlainWorkDirLease(const QString& workDir);
    static void markPlainWorkDirActive(const QString& dir);
    static void unmarkPlainWorkDirActive(const QString& dir);
    [[nodiscard]] static int activeLeaseCount(const QString& dir);
    // The folders a lease holds now, as clean absolute paths: a copy a worker may read.
    [[nodiscard]] static QStringList leasedPlainWorkDirs();

    static QCoro::Task<bool> cleanupPlainWorkDir(QString dir);
    static QCoro::Task<bool> cleanupPlainWorkRoot();

    // Waits before the first, second, third and fourth attempt of a folder deletion.
    static void setDeletionRetryDelays(std::vector<std::chrono::milliseconds> delays);

private:
    static QCoro::Task<QByteArray> loadSecretKey();
    static QCoro::Task<bool> deleteDirectoryIfExists(QString dir);
};

} // namespace qv
