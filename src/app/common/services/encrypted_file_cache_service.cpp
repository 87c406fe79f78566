/*
 * Keeps session files on disk as AES-256-GCM copies with the suffix ".qvc" and decrypts them on
 * demand into owner-only work folders under a sibling ".plain" folder. encryptFile seals an
 * existing plain file, while EncryptedCopyWriter builds the same format as bytes arrive, in the
 * order write, finish, commit; both fill a temporary file that is renamed over the target. One
 * key, kept in StorageService and created on first use, serves both directions. Leases count the
 * users of a work folder, and the deleting methods consult these counts, so a lease has to be
 * taken before the folder is filled.
 */
#include "encrypted_file_cache_service.h"

#include "common/services/storage_service.h"
#include "common/utils/aes_gcm_sizes.h"
#include "common/utils/sm4/app_sm4_crypto.h"
#include "common/utils/storage_paths.h"
#include "toolkit/argument_error.h"
#include "toolkit/json.h"
#include "toolkit/serial_queue.h"
#include "toolkit/worker_pool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <QCoroFuture>
#include <QCoroTimer>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <new>
#include <system_error>

namespace qv {

namespace {

using json::Json;

const QString cacheKeyName = QStringLiteral("downloads_cache_key");
const QString plainFolderName = QStringLiteral(".plain");
const QString encryptedSuffix = QStringLiteral(".qvc");
// Appended to the full target path, so the temporary lies in the target's folder and the final
// rename stays within one file system.
const QString temporarySuffix = QStringLiteral(".tmp");
// Width of the big-endian length that stands before the header text and before each chunk.
constexpr int lengthSize = 4;
// The encrypted copy goes to the disk some megabytes at a time, each sealed piece with its frame.
constexpr qint64 copyWriteBytes = qint64{2} << 20;
// Size of the largest frame: length, nonce, tag and a full chunk. A last chunk that is shorter
// gives a smaller frame.
constexpr qint64 copyFrameBytes = EncryptedFileCacheService::chunkSize + lengthSize + aesGcmNonceSize + aesGcmTagSize;

// State shared by the whole process. Nothing in it is locked, so the lease functions and deletions
// have to stay on one thread; encryptWork and decryptWork, which run on a worker, get copied
// inputs and do not touch it.
struct CacheRuntime
{
    // Keyed by normalizedPath, so two spellings of one folder share a count. An entry is erased
    // when its count would reach zero; cleanupPlainWorkRoot relies on an empty map meaning that
    // nothing is leased.
    std::map<QString, int> leaseCounts;
    // The wait before each deletion attempt, not after it. With these values the attempts start
    // after about 0, 0.2, 1.2 and 4.2 seconds, plus the time the deletions themselves take.
    std::vector<std::chrono::milliseconds> deletionDelays{
        std::chrono::milliseconds{0}, std::chrono::milliseconds{200}, std::chrono::seconds{1}, std::chrono::seconds{3}};
    // Two first uses must not each create a key: files sealed under the loser would never open.
    SerialQueue keyQueue;
};

// A function-local static is built at the first call, which avoids any dependence on the
// initialization order of other globals.
CacheRuntime& cacheRuntime()
{
    static CacheRuntime state;
    return state;
}

// Makes a path absolute and resolves "." and ".." by text alone, without following links or
// needing the folder to exist. Lease keys and comparisons depend on both sides having gone through
// here.
QString normalizedPath(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Names of files and session folders come from the server: one component that stays inside its
// folder, nothing that climbs out or names the folder itself.
bool isPlainComponent(const QString& name)
{
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// The folder's own name as written, before any cleaning could resolve a ".." away.
QString ownName(QString path)
{
    // "/d/s1/" gives "s1". A lone "/" is kept by the size check and then yields an empty name,
    // which isPlainComponent refuses.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// True for a direct child of a ".plain" folder: "/d/.plain/s1" passes, while "/d/s1" and
// "/d/.plain/s1/sub" do not. The name is tested as written first, because normalizing
// "/d/.plain/s1/.." would hide the climb.
bool isManagedPlainWorkDir(const QString& dir)
{
    if (!isPlainComponent(ownName(dir))) {
        return false;
    }
    return QFileInfo(QFileInfo(normalizedPath(dir)).path()).fileName() == plainFolderName;
}

// Guards the public entry points that derive one folder from another. `name` is the parameter
// reported in the error, `dir` the offending value.
void requirePlainFolderName(const QString& name, const QString& dir)
{
    if (!isPlainComponent(ownName(dir))) {
        throw ArgumentError(name, QStringLiteral("Not a plain folder name"), dir);
    }
}

// Also finds leases on folders below `dir`, unlike activeLeaseCount, which looks up one exact
// path. That is what keeps the whole ".plain" root in place while one session inside it is leased.
bool isLeasedWithin(const QString& dir)
{
    const QString root = normalizedPath(dir);
    for (const auto& [path, count] : cacheRuntime().leaseCounts) {
        // The added slash keeps siblings apart: a lease on "/d/.plain/s10" does not count as lying
        // within "/d/.plain/s1".
        if (count > 0 && (path == root || path.startsWith(root + QLatin1Char('/')))) {
            return true;
        }
    }
    return false;
}

// The header fields that the code reads back. The defaults stand for absent values: version 0
// fails the check in isEncryptedFileReady, and originalSize -1 switches off the final size
// comparison in decryptWork.
struct EncryptedHeader
{
    qint64 version = 0;
    qint64 originalSize = -1;
};

// Bytes 00 00 01 02 give 1 * 256 + 2 = 258, whatever the byte order of the machine.
quint32 readBigEndian(const std::array<unsigned char, lengthSize>& bytes)
{
    return (quint32{bytes[0]} << 24) | (quint32{bytes[1]} << 16) | (quint32{bytes[2]} << 8) | quint32{bytes[3]};
}

std::array<unsigned char, lengthSize> bigEndian(quint32 value)
{
    return {static_cast<unsigned char>(value >> 24),
            static_cast<unsigned char>(value >> 16),
            static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value)};
}

// Reads until count bytes or the end of the file; gives how many arrived.
qint64 readFully(QFile& file, char* into, qint64 count)
{
    qint64 total = 0;
    while (total < count) {
        // A single read may deliver less than was asked for, so the loop goes on from where the
        // last one stopped.
        const qint64 got = file.read(into + total, count - total);
        if (got < 0) {
            throw Exception(QStringLiteral("Encrypted cache read failed: ") + file.errorString());
        }
        // The end of the file is no error here. Callers compare the returned count with what they
        // need, and thereby tell a clean end (0 bytes) from a cut one.
        if (got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

// QFile buffers its writes, so success here may only mean that the bytes were accepted. The
// callers flush before closing to catch a disk error that shows up later.
void writeFully(QFile& file, const char* data, qint64 count)
{
    if (file.write(data, count) != count) {
        throw Exception(QStringLiteral("Encrypted cache write failed: ") + file.errorString());
    }
}

// Absent and null both give nullopt, so the caller picks the default. A float such as 12.9 becomes
// 12; a string or any other type makes the whole header invalid.
std::optional<qint64> headerNumber(const Json& header, const char* key)
{
    const Json* value = json::member(header, key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        return value->get<qint64>();
    }
    if (value->is_number_float()) {
        return static_cast<qint64>(value->get<double>()); // the fraction is dropped
    }
    throw FormatException(QStringLiteral("Invalid encrypted header"));
}

// Reads the length and the JSON text, and leaves the file positioned at the first chunk, where
// decryptWork carries on. Throws for anything that is not a complete header with the expected
// magic.
EncryptedHeader readHeader(QFile& file)
{
    std::array<unsigned char, lengthSize> lengthBytes{};
    if (readFully(file, reinterpret_cast<char*>(lengthBytes.data()), lengthSize) != lengthSize) {
        throw FormatException(QStringLiteral("Missing encrypted header length"));
    }
    const quint32 length = readBigEndian(lengthBytes);
    // The bound is checked before the string below is allocated, so a damaged length cannot ask
    // for up to 4 GiB.
    if (length < 1 || length > EncryptedFileCacheService::maxHeaderLength) {
        throw FormatException(QStringLiteral("Invalid encrypted header length"));
    }
    std::string text(length, '\0');
    if (readFully(file, text.data(), length) != length) {
        throw FormatException(QStringLiteral("Truncated encrypted header"));
    }
    const Json header = json::parse(text);
    const Json* magic = header.is_object() ? json::member(header, "magic") : nullptr;
    if (!magic || !magic->is_string() || magic->get<std::string>() != "QVCF1") {
        throw FormatException(QStringLiteral("Invalid encrypted header"));
    }
    return EncryptedHeader{headerNumber(header, "version").value_or(0),
                           headerNumber(header, "originalSize").value_or(-1)};
}

EncryptedHeader readHeaderOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception(QStringLiteral("Encrypted file cannot be opened: ") + file.errorString());
    }
    return readHeader(file);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-256-GCM over one piece, no additional data, 128-bit tag; `sealed` may be `plain` itself.
void sealPiece(const QByteArray& key,
               const QByteArray& nonce,
               const unsigned char* plain,
               unsigned char* sealed,
               int size,
               unsigned char* tag)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    int finalLength = 0;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* nonceBytes = reinterpret_cast<const unsigned char*>(nonce.constData());
    // The order matters: the nonce length has to be set before key and nonce are given, and the
    // tag exists only after the final step. The && chain stops at the first failure, including a
    // context that could not be allocated.
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, aesGcmNonceSize, nullptr) == 1
                    && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, keyBytes, nonceBytes) == 1
                    && EVP_EncryptUpdate(ctx.get(), sealed, &length, plain, size) == 1
                    && EVP_EncryptFinal_ex(ctx.get(), sealed + length, &finalLength) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, aesGcmTagSize, tag) == 1;
    if (!ok) {
        throw Exception(QStringLiteral("Encrypted cache sealing failed"));
    }
}

// Decrypts in place and checks the tag in the final step. Until this returns, the buffer may hold
// unverified bytes, so a caller must not use `piece` after an exception.
void openPiece(const QByteArray& key, const unsigned char* nonce, unsigned char* tag, unsigned char* piece, int size)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    int finalLength = 0;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, aesGcmNonceSize, nullptr) == 1
                    && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, keyBytes, nonce) == 1
                    && EVP_DecryptUpdate(ctx.get(), piece, &length, piece, size) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, aesGcmTagSize, tag) == 1
                    && EVP_DecryptFinal_ex(ctx.get(), piece + length, &finalLength) == 1;
    if (!ok) {
        throw Exception(QStringLiteral("Encrypted chunk authentication failed"));
    }
}

// Replaces the target in one step, so a reader never finds it missing or half written.
void moveIntoPlace(const QString& temporary, const QString& target)
{
    std::error_code error;
    // std::filesystem::rename replaces an existing file on POSIX systems, whereas QFile::rename
    // refuses when the target exists. The error_code overload lets the failure be reported as the
    // project's own Exception.
    std::filesystem::rename(QFile::encodeName(temporary).toStdString(), QFile::encodeName(target).toStdString(), error);
    if (error) {
        throw Exception(QStringLiteral("Encrypted cache file cannot be moved into place: ")
                        + QString::fromStdString(error.message()));
    }
}

// Makes sure the target's folder exists and that no temporary from an interrupted run is left.
// decryptWork needs the latter: the permissions given to open() apply only to a file it creates,
// so a leftover would keep its old mode.
void prepareTemporary(const QString& target, const QString& temporary)
{
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        throw Exception(QStringLiteral("Encrypted cache folder cannot be created"));
    }
    if (QFileInfo::exists(temporary) && !QFile::remove(temporary)) {
        throw Exception(QStringLiteral("Leftover temporary file cannot be deleted"));
    }
}

// The ".plain" tree and each work folder are created owner-only; folders left by an earlier run
// with wider modes are tightened, since they hold decrypted session files.
void createOwnerOnlyWorkDir(const QString& workDir)
{
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QString plainRoot = QFileInfo(normalizedPath(workDir)).path();
    // Folders above the ".plain" level get the default mode; only the two created below are
    // restricted to the owner.
    if (!QDir().mkpath(QFileInfo(plainRoot).path())) {
        throw Exception(QStringLiteral("Plain work folder cannot be created"));
    }
    for (const QString& folder : {plainRoot, workDir}) {
        const QFileInfo info(folder);
        // A real folder is tightened, anything else goes to mkdir. A link or a file of that name
        // makes mkdir fail, so decrypted files are not written through a link. The root comes
        // first in the list because mkdir creates one level at a time.
        const bool ready = info.isDir() && !info.isSymLink() ? QFile::setPermissions(folder, ownerOnly)
                                                             : QDir().mkdir(folder, ownerOnly);
        if (!ready) {
            throw Exception(QStringLiteral("Plain work folder cannot be created"));
        }
    }
}

using WorkerProgress = std::function<void(qint64)>;

// The header of an encrypted copy; one made while its file arrives writes it again at the end.
std::string encryptedHeaderText(qint64 originalSize)
{
    Json header = Json::object();
    header["magic"] = "QVCF1";
    header["version"] = 1;
    header["algorithm"] = "AES-256-GCM";
    // Written for information: readHeader does not take it over. decryptWork uses the compiled
    // chunkSize as its upper limit, so lowering that constant would make it refuse existing copies
    // with larger chunks.
    header["chunkSize"] = EncryptedFileCacheService::chunkSize;
    header["originalSize"] = originalSize;
    return json::dump(header);
}

// Writes length, header and then one frame per chunk: length, nonce, tag, ciphertext. A plain file
// of chunkSize + 10 bytes gives two frames, the second holding 10 bytes; an empty one gives the
// header alone.
void encryptWork(const QByteArray& key, const QString& encryptedPath, const QString& plainPath)
{
    const QString temporary = encryptedPath + temporarySuffix;
    prepareTemporary(encryptedPath, temporary);
    QFile plain(plainPath);
    if (!plain.open(QIODevice::ReadOnly)) {
        throw Exception(QStringLiteral("Plain file cannot be opened: ") + plain.errorString());
    }
    QFile out(temporary);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw Exception(QStringLiteral("Temporary file cannot be created: ") + out.errorString());
    }
    // The size is taken before reading starts, so the plain file must not change meanwhile:
    // decryptWork compares this number with the bytes it recovers and refuses a mismatch.
    const std::string headerText = encryptedHeaderText(plain.size());
    writeFully(out, reinterpret_cast<const char*>(bigEndian(headerText.size()).data()), lengthSize);
    writeFully(out, headerText.data(), static_cast<qint64>(headerText.size()));

    QByteArray buffer(EncryptedFileCacheService::chunkSize, Qt::Uninitialized);
    auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
    std::array<unsigned char, aesGcmTagSize> tag{};
    for (;;) {
        const qint64 got = readFully(plain, buffer.data(), EncryptedFileCacheService::chunkSize);
        if (got == 0) {
            break;
        }
        // Each chunk gets a fresh random nonce, since reusing one under the same key breaks GCM.
        // It is not secret and is stored in the frame for decryption.
        const QByteArray nonce = AppSm4Crypto::randomBytes(aesGcmNonceSize);
        sealPiece(key, nonce, bytes, bytes, static_cast<int>(got), tag.data());
        writeFully(out, reinterpret_cast<const char*>(bigEndian(static_cast<quint32>(got)).data()), lengthSize);
        writeFully(out, nonce.constData(), aesGcmNonceSize);
        writeFully(out, reinterpret_cast<const char*>(tag.data()), aesGcmTagSize);
        writeFully(out, buffer.constData(), got);
    }
    plain.close();
    // Flushed explicitly because close() returns nothing, so an error on the last buffered bytes
    // would go unnoticed and an incomplete file would be renamed into place.
    if (!out.flush()) {
        throw Exception(QStringLiteral("Temporary file cannot be written: ") + out.errorString());
    }
    out.close();
    moveIntoPlace(temporary, encryptedPath);
}

// Reverses encryptWork: reads the header, then verifies and writes chunk by chunk, and renames the
// temporary only after the total size has matched. Runs on a worker thread, so `progress` must
// cope with being called there.
void decryptWork(const QByteArray& key,
                 const QString& encryptedPath,
                 const QString& plainPath,
                 const std::function<void(qint64, qint64)>& progress)
{
    const QString temporary = plainPath + temporarySuffix;
    prepareTemporary(plainPath, temporary);
    QFile in(encryptedPath);
    if (!in.open(QIODevice::ReadOnly)) {
        throw Exception(QStringLiteral("Encrypted file cannot be opened: ") + in.errorString());
    }
    // Decrypted bytes are patient data: the file is the user's alone from its first byte on.
    QFile out(temporary);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner)) {
        throw Exception(QStringLiteral("Temporary file cannot be created: ") + out.errorString());
    }
    const EncryptedHeader header = readHeader(in);
    // Announces the total before the first chunk; it is -1 when the header names no size.
    progress(0, header.originalSize);

    QByteArray buffer(EncryptedFileCacheService::chunkSize, Qt::Uninitialized);
    std::array<unsigned char, lengthSize> lengthBytes{};
    std::array<unsigned char, aesGcmNonceSize> nonce{};
    std::array<unsigned char, aesGcmTagSize> tag{};
    qint64 written = 0;
    for (;;) {
        // Zero bytes at a frame boundary is the regular end of the file. One to three bytes are a
        // cut length field and are refused below.
        const qint64 got = readFully(in, reinterpret_cast<char*>(lengthBytes.data()), lengthSize);
        if (got == 0) {
            break;
        }
        // The length is refused before anything is read or allocated for it.
        const quint32 length = readBigEndian(lengthBytes);
        if (got != lengthSize || length > EncryptedFileCacheService::chunkSize) {
            throw FormatException(QStringLiteral("Invalid encrypted chunk length"));
        }
        // Read in the order the frame was written; || evaluates from left to right, so the file
        // position advances correctly through nonce, tag and ciphertext.
        if (readFully(in, reinterpret_cast<char*>(nonce.data()), aesGcmNonceSize) != aesGcmNonceSize
            || readFully(in, reinterpret_cast<char*>(tag.data()), aesGcmTagSize) != aesGcmTagSize
            || readFully(in, buffer.data(), length) != length) {
            throw FormatException(QStringLiteral("Truncated encrypted chunk"));
        }
        // Must come before the write: it throws on a failed tag, so unverified bytes do not reach
        // the output file.
        openPiece(key, nonce.data(), tag.data(), reinterpret_cast<unsigned char*>(buffer.data()), int(length));
        writeFully(out, buffer.constData(), length);
        written += length;
        progress(written, header.originalSize);
    }
    // A file cut after a whole chunk, or missing one, still authenticates chunk by chunk; only the
    // announced total shows that plain bytes are missing.
    if (header.originalSize >= 0 && written != header.originalSize) {
        throw FormatException(QStringLiteral("Decrypted size does not match the encrypted header"));
    }
    in.close();
    if (!out.flush()) {
        throw Exception(QStringLiteral("Temporary file cannot be written: ") + out.errorString());
    }
    out.close();
    moveIntoPlace(temporary, plainPath);
}

// Runs file work on a worker thread with copied inputs; its failure is rethrown here. Progress the
// worker posted to `relay` is delivered before this returns, so none arrives after the operation.
QCoro::Task<> onWorker(std::function<void()> work, QObject* relay = nullptr)
{
    // The exception travels as the future's ordinary result, which keeps its original type for the
    // rethrow below.
    auto guarded = [work = std::move(work)]() -> std::exception_ptr {
        try {
            work();
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    };
    QFuture<std::exception_ptr> future = runInBackground(std::move(guarded));
    const std::exception_ptr failure = co_await future;
    // Done before the rethrow, so progress made before a failure is delivered as well. The caller
    // may destroy `relay` as soon as this coroutine has ended.
    if (relay) {
        QCoreApplication::sendPostedEvents(relay, QEvent::MetaCall);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Progress from the worker reaches the caller on the UI thread, in order, through `relay`.
std::function<void(qint64, qint64)> postedProgress(QObject* relay,
                                                   EncryptedFileCacheService::TransferProgress onProgress)
{
    // An empty callback becomes a function that does nothing, so decryptWork can report without
    // testing for it.
    if (!onProgress) {
        return [](qint64, qint64) {};
    }
    // Holds `relay` as a bare pointer, so it has to outlive the worker's run. The queued call is
    // executed on the thread that `relay` belongs to, whichever thread reports.
    return [relay, onProgress = std::move(onProgress)](qint64 received, qint64 total) {
        QMetaObject::invokeMethod(
            relay, [onProgress, received, total] { onProgress(received, total); }, Qt::QueuedConnection);
    };
}

// Has to run through keyQueue, as loadSecretKey does: it suspends between finding no key and
// having stored one, and a second run in that gap would create another key.
QCoro::Task<QByteArray> readOrCreateKey()
{
    StorageService& storage = StorageService::to();
    QString text = storage.getString(cacheKeyName);
    if (text.trimmed().isEmpty()) {
        text = QString::fromLatin1(AppSm4Crypto::randomBytes(aesGcmKeySize).toBase64());
        // The key is handed out only after the store operation has completed, so no file is sealed
        // under a key that was not yet passed to storage.
        co_await storage.setString(cacheKeyName, text);
    }
    // Decoding is strict. A stored value that is present but malformed raises an error and is not
    // replaced, because a new key could not open files sealed under the old one. A proper key is
    // 32 bytes, or 44 Base64 characters.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != aesGcmKeySize) {
        throw StateError(QStringLiteral("The downloads cache key is not a 32-byte Base64 key"));
    }
    co_return decoded.decoded;
}

} // namespace

// The base class is initialized first, so the message reads the number of issues before the vector
// is moved into the member.
EncryptedFileCacheMaterializationException::EncryptedFileCacheMaterializationException(
    QString workDir, std::vector<EncryptedFileCacheMaterializationIssue> issues)
    : Exception(QStringLiteral("Encrypted file cache materialization failed for %1 file(s)").arg(issues.size()),
                QString())
    , m_workDir(std::move(workDir))
    , m_issues(std::move(issues))
{
}

// Copies of a lease share one State and so stand for a single count. The count itself is raised in
// acquirePlainWorkDirLease, not here.
PlainWorkDirLease::PlainWorkDirLease(QString workDir)
    : m_state(std::make_shared<State>(State{std::move(workDir), false}))
{
}

const QString& PlainWorkDirLease::workDir() const
{
    return m_state->workDir;
}

bool PlainWorkDirLease::isReleased() const
{
    return m_state->isReleased;
}

// Gives back this lease's count once, however many copies call it; later calls return false. The
// result is true only when the folder was deleted by this call, so false is the normal answer
// while another lease remains or `cleanup` is off.
QCoro::Task<bool> PlainWorkDirLease::release(bool cleanup) const
{
    const std::shared_ptr<State> state = m_state; // the lease object may be gone after a suspension
    if (state->isReleased) {
        co_return false;
    }
    // Set before the first suspension, so a second call made during the clean-up cannot lower the
    // count again.
    state->isReleased = true;
    // Has to precede the clean-up, since cleanupPlainWorkDir refuses a folder that still has a
    // lease.
    EncryptedFileCacheService::unmarkPlainWorkDirActive(state->workDir);
    if (!cleanup || EncryptedFileCacheService::activeLeaseCount(state->workDir) > 0) {
        co_return false;
    }
    co_return co_await EncryptedFileCacheService::cleanupPlainWorkDir(state->workDir);
}

// Goes through the queue on every call, so a caller that arrives while the key is being created
// waits and then reads the stored one.
QCoro::Task<QByteArray> EncryptedFileCacheService::loadSecretKey()
{
    auto job = &readOrCreateKey;
    co_return co_await cacheRuntime().keyQueue.run<QByteArray>(job);
}

// Parameters are taken by value because the coroutine suspends while the key is loaded, and
// references to the caller's strings might not last that long.
QCoro::Task<> EncryptedFileCacheService::encryptFile(QString encryptedFile, QString plainFile)
{
    const QByteArray key = co_await loadSecretKey();
    auto work = [key, encryptedFile, plainFile] { encryptWork(key, encryptedFile, plainFile); };
    co_await onWorker(std::move(work));
}

// Fetches the key up front, so the writer's own methods are plain calls that do not suspend. No
// file is created yet; that happens at the first write() or finish().
QCoro::Task<std::shared_ptr<EncryptedCopyWriter>> EncryptedFileCacheService::openEncryptedCopy(QString encryptedFile)
{
    const QByteArray key = co_await loadSecretKey();
    co_return std::make_shared<EncryptedCopyWriter>(key, encryptedFile);
}

EncryptedCopyWriter::EncryptedCopyWriter(QByteArray key, QString encryptedFile)
    : m_key(std::move(key))
    , m_target(std::move(encryptedFile))
    , m_temporary(m_target + temporarySuffix)
    , m_out(copyWriteBytes, copyFrameBytes, QStringLiteral("Encrypted cache write failed: "))
    , m_piece(EncryptedFileCacheService::chunkSize, Qt::Uninitialized)
{
}

// A writer dropped before commit() takes its temporary with it, even after a successful finish().
EncryptedCopyWriter::~EncryptedCopyWriter()
{
    if (!m_isCommitted) {
        discard();
    }
}

// Called by both write() and finish(), so a copy that receives no bytes still gets a valid header.
// Calls after the first successful one do nothing.
void EncryptedCopyWriter::open()
{
    if (m_isOpen) {
        return;
    }
    prepareTemporary(m_target, m_temporary);
    try {
        m_out.open(m_temporary);
    } catch (const Exception& e) {
        QFile::remove(m_temporary);
        throw Exception(QStringLiteral("Temporary file cannot be created: ") + e.message());
    }
    m_isOpen = true;
    // Room for the header of the largest size; finish() writes the real one over it.
    const std::string room(encryptedHeaderText(std::numeric_limits<qint64>::max()).size(), ' ');
    // The length field is final from the start; only the text after it is replaced later. The
    // largest size has 19 digits, so the room suffices for any size that can occur.
    m_out.append(reinterpret_cast<const char*>(bigEndian(room.size()).data()), lengthSize);
    m_out.append(room.data(), static_cast<qint64>(room.size()));
}

// Seals a partly or completely filled m_piece. With nothing pending it writes no frame, so a copy
// whose length is a multiple of chunkSize does not end in an empty one.
void EncryptedCopyWriter::sealPending()
{
    if (m_pending == 0) {
        return;
    }
    sealInto(reinterpret_cast<const unsigned char*>(m_piece.constData()), m_pending);
    m_pending = 0;
}

// Builds one frame directly in the stage, in the same layout as encryptWork. `size` must not
// exceed chunkSize, the largest frame m_out was set up for and the most decryptWork accepts.
void EncryptedCopyWriter::sealInto(const unsigned char* plain, qint64 size)
{
    constexpr qint64 frameSize = lengthSize + aesGcmNonceSize + aesGcmTagSize;
    char* frame = m_out.room(frameSize + size);
    const QByteArray nonce = AppSm4Crypto::randomBytes(aesGcmNonceSize);
    auto* sealed = reinterpret_cast<unsigned char*>(frame + frameSize);
    auto* tag = reinterpret_cast<unsigned char*>(frame + lengthSize + aesGcmNonceSize);
    sealPiece(m_key, nonce, plain, sealed, static_cast<int>(size), tag);
    std::memcpy(frame, bigEndian(static_cast<quint32>(size)).data(), lengthSize);
    std::memcpy(frame + lengthSize, nonce.constData(), aesGcmNonceSize);
    // Reached only once length, nonce, tag and ciphertext are in place; an exception from
    // sealPiece skips both this and the count of plain bytes.
    m_out.added(frameSize + size);
    m_plainSize += size;
}

// Cuts the stream into full chunks, whatever sizes the caller passes. With C for chunkSize, a
// first call with 2C + 10 bytes seals two chunks directly and keeps 10; a second with C bytes adds
// C - 10 to fill that piece, seals it and keeps 10. Errors become false plus errorString().
bool EncryptedCopyWriter::write(const char* data, qint64 size)
{
    try {
        open();
        while (size > 0) {
            // A whole piece is sealed straight from the caller's bytes into the stage.
            if (m_pending == 0 && size >= EncryptedFileCacheService::chunkSize) {
                sealInto(reinterpret_cast<const unsigned char*>(data), EncryptedFileCacheService::chunkSize);
                data += EncryptedFileCacheService::chunkSize;
                size -= EncryptedFileCacheService::chunkSize;
                continue;
            }
            const qint64 take = std::min(size, EncryptedFileCacheService::chunkSize - m_pending);
            std::memcpy(m_piece.data() + m_pending, data, static_cast<std::size_t>(take));
            m_pending += take;
            data += take;
            size -= take;
            if (m_pending == EncryptedFileCacheService::chunkSize) {
                sealPending();
            }
        }
        return true;
    } catch (const std::exception& e) {
        m_error = QString::fromUtf8(e.what());
        return false;
    }
}

// Seals the remainder and writes the real header now that the total is known. The target is
// untouched until commit(), and a false result leaves m_isFinished unset, so commit() refuses.
bool EncryptedCopyWriter::finish()
{
    try {
        open();
        sealPending();
        m_out.finish();
        // Trailing spaces keep the reserved length; the header still reads as the same JSON.
        std::string header = encryptedHeaderText(m_plainSize);
        const qint64 room = static_cast<qint64>(encryptedHeaderText(std::numeric_limits<qint64>::max()).size());
        header.resize(static_cast<std::size_t>(room), ' ');
        // Starts right behind the length field, which already holds the padded length.
        m_out.overwrite(lengthSize, header.data(), room);
        m_out.close();
        m_isFinished = true;
        return true;
    } catch (const std::exception& e) {
        m_error = QString::fromUtf8(e.what());
        return false;
    }
}

// Clears m_isFinished first, so commit() throws after a discard. A writer that was not opened has
// no file to remove.
void EncryptedCopyWriter::discard()
{
    m_isFinished = false;
    if (!m_isOpen) {
        return;
    }
    m_isOpen = false;
    m_out.close();
    QFile::remove(m_temporary);
}

QString EncryptedCopyWriter::errorString() const
{
    return m_error;
}

// Requires a successful finish(). Until this call an earlier copy under the target name stays
// readable; if the move throws, m_isCommitted stays false and the destructor removes the
// temporary.
void EncryptedCopyWriter::commit()
{
    if (!m_isFinished) {
        throw Exception(QStringLiteral("Encrypted copy is not complete"));
    }
    moveIntoPlace(m_temporary, m_target);
    m_isCommitted = true;
}

// To be called on the UI thread, since `relay` belongs to the thread that creates it and the
// progress calls arrive there. An existing plain file is replaced only if the whole decryption
// succeeds.
QCoro::Task<>
EncryptedFileCacheService::decryptFile(QString encryptedFile, QString plainFile, TransferProgress onProgress)
{
    const QByteArray key = co_await loadSecretKey();
    // Lives on the UI thread until every progress call it carries has been delivered.
    const auto relay = std::make_unique<QObject>();
    auto work = [key, encryptedFile, plainFile, progress = postedProgress(relay.get(), std::move(onProgress))] {
        decryptWork(key, encryptedFile, plainFile, progress);
    };
    co_await onWorker(std::move(work), relay.get());
}

// Looks at the header alone and decrypts nothing; damage in the chunks shows up in decryptFile.
QCoro::Task<bool> EncryptedFileCacheService::isEncryptedFileReady(QString encryptedFile,
                                                                  std::optional<qint64> expectedPlainSize)
{
    try {
        if (!QFileInfo(encryptedFile).isFile()) {
            co_return false;
        }
        const EncryptedHeader header = readHeaderOf(encryptedFile);
        if (header.version != 1) {
            co_return false;
        }
        // A missing, zero or negative expectation matches any size. With 500 expected, a header
        // that names 499 is not ready.
        co_return !expectedPlainSize || *expectedPlainSize <= 0 || *expectedPlainSize == header.originalSize;
    } catch (const std::exception&) {
        co_return false; // a check never fails: an unreadable file is simply not ready
    }
}

// Compares sizes, not contents: a plain file changed without changing its length still counts as
// current. A header without originalSize gives -1, which no file size equals, so such a file is
// decrypted again.
QCoro::Task<bool> EncryptedFileCacheService::isPlainFileCurrent(QString plainFile, QString encryptedFile)
{
    try {
        const QFileInfo plain(plainFile);
        if (!plain.isFile()) {
            co_return false;
        }
        co_return plain.size() == readHeaderOf(encryptedFile).originalSize;
    } catch (const std::exception&) {
        co_return false; // a check never fails: an unreadable header means the copy is not current
    }
}

// Maps "/d/s1" to "/d/.plain/s1"; canonicalDirForWorkDir is the way back. Only computes the path
// and creates nothing.
QString EncryptedFileCacheService::workDirForCanonicalDir(const QString& canonicalDir)
{
    requirePlainFolderName(QStringLiteral("canonicalDir"), canonicalDir);
    const QFileInfo canonical(normalizedPath(canonicalDir));
    return QDir(canonical.path()).filePath(plainFolderName + QLatin1Char('/') + canonical.fileName());
}

// Maps "/d/.plain/s1" to "/d/s1" and returns any other folder unchanged, so callers may pass
// either kind.
QString EncryptedFileCacheService::canonicalDirForWorkDir(const QString& dir)
{
    if (!isManagedPlainWorkDir(dir)) {
        return dir;
    }
    const QFileInfo work(normalizedPath(dir));
    return QDir(QFileInfo(work.path()).path()).filePath(work.fileName());
}

// Decrypts the requested files, or all ".qvc" files when `fileNames` is nullopt; an empty list
// asks for none. It goes on past files that fail and throws one exception naming them at the end,
// with the others already in place. It takes no lease itself.
QCoro::Task<> EncryptedFileCacheService::materializeSessionDir(QString workDir,
                                                               std::optional<QStringList> fileNames,
                                                               MaterializeProgress onProgress)
{
    requirePlainFolderName(QStringLiteral("workDir"), workDir);
    const QDir canonical(canonicalDirForWorkDir(workDir));
    QStringList plainNames;
    // The names are checked before any folder is created. Duplicates are dropped so that no size
    // is added twice to the progress total.
    if (fileNames) {
        for (const QString& raw : *fileNames) {
            const QString name = raw.trimmed();
            if (name.isEmpty() || plainNames.contains(name)) {
                continue;
            }
            if (!isPlainComponent(name)) {
                throw ArgumentError(QStringLiteral("fileNames"), QStringLiteral("Not a plain file name"), name);
            }
            plainNames << name;
        }
    }
    // Without a canonical folder there is nothing to decrypt; the call succeeds, but neither
    // creates the work folder nor reports progress.
    if (!canonical.exists()) {
        co_return;
    }
    createOwnerOnlyWorkDir(workDir);
    if (!fileNames) {
        const QFileInfoList listed = canonical.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QFileInfo& entry : listed) {
            if (entry.fileName().endsWith(encryptedSuffix)) {
                plainNames << entry.fileName().chopped(encryptedSuffix.size());
            }
        }
    }

    struct Chosen
    {
        QString plainName;
        QString encrypted;
        qint64 size = 0;
    };

    std::vector<Chosen> chosen;
    qint64 total = 0;
    for (const QString& name : plainNames) {
        const QString encrypted = canonical.filePath(name + encryptedSuffix);
        if (!QFileInfo(encrypted).isFile()) {
            continue; // a requested file that was never downloaded is no failure
        }
        qint64 size = 0;
        try {
            size = readHeaderOf(encrypted).originalSize;
        } catch (const std::exception&) {
            size = QFileInfo(encrypted).size(); // counted by its length; decrypting it reports the fault
        }
        // An originalSize of -1 would otherwise lower the total.
        size = std::max<qint64>(size, 0);
        total += size;
        chosen.push_back({name, encrypted, size});
    }

    const auto report = [&onProgress](qint64 done, qint64 all) {
        if (onProgress) {
            onProgress(done, all);
        }
    };
    report(0, total);
    const QDir work(workDir);
    std::vector<EncryptedFileCacheMaterializationIssue> issues;
    qint64 done = 0;
    for (const Chosen& file : chosen) {
        const QString target = work.filePath(file.plainName);
        if (!isPlainComponent(file.plainName)) {
            // A listed "..qvc" would name the work folder itself or its parent.
            issues.push_back({file.encrypted, target});
        } else if (!(co_await isPlainFileCurrent(target, file.encrypted))) {
            TransferProgress passOn;
            if (onProgress) {
                // Captures `done` as it stands before this file. With files of 100 and 300 bytes,
                // 150 bytes into the second are reported as 250 of 400.
                passOn = [onProgress, done, total](qint64 received, qint64) { onProgress(done + received, total); };
            }
            bool failed = false;
            try {
                co_await decryptFile(file.encrypted, target, std::move(passOn));
            } catch (const std::exception&) {
                failed = true; // collected below; the other files are still tried
            }
            if (failed) {
                // The temporary may already hold decrypted bytes, so it is removed at once and not
                // left for the next attempt.
                QFile::remove(target + temporarySuffix);
                issues.push_back({file.encrypted, target});
            }
        }
        // Added for failed and already current files too, so the last report reaches the total.
        done += file.size;
        report(done, total);
    }
    if (!issues.empty()) {
        throw EncryptedFileCacheMaterializationException(workDir, std::move(issues));
    }
}

// Returns the work folder's path even when the canonical folder does not exist, in which case the
// work folder has not been created either.
QCoro::Task<QString> EncryptedFileCacheService::materializeWorkDirForCanonicalDir(QString canonicalDir,
                                                                                  std::optional<QStringList> fileNames,
                                                                                  MaterializeProgress onProgress)
{
    const QString workDir = workDirForCanonicalDir(canonicalDir);
    co_await materializeSessionDir(workDir, std::move(fileNames), std::move(onProgress));
    co_return workDir;
}

// For callers that keep using the work folder: the returned lease protects it until release() is
// called.
QCoro::Task<PlainWorkDirLease>
EncryptedFileCacheService::materializeWorkDirLeaseForCanonicalDir(QString canonicalDir,
                                                                  std::optional<QStringList> fileNames)
{
    // Taken before decryption starts, so a clean-up that runs while this coroutine is suspended
    // finds the folder in use.
    const PlainWorkDirLease lease = acquirePlainWorkDirLease(workDirForCanonicalDir(canonicalDir));
    std::exception_ptr failure;
    try {
        co_await materializeSessionDir(lease.workDir(), std::move(fileNames));
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the exception is kept and the lease
        // is released after it.
        failure = std::current_exception();
    }
    if (failure) {
        co_await lease.release(true);
        std::rethrow_exception(failure);
    }
    co_return lease;
}

// Throws for an unmanaged folder, because markPlainWorkDirActive would ignore it and the lease
// would protect nothing. Each call adds one to the count and needs its own release().
PlainWorkDirLease EncryptedFileCacheService::acquirePlainWorkDirLease(const QString& workDir)
{
    if (!isManagedPlainWorkDir(workDir)) {
        throw ArgumentError(QStringLiteral("workDir"), QStringLiteral("Not a managed plain work directory"), workDir);
    }
    markPlainWorkDirActive(workDir);
    return PlainWorkDirLease(workDir);
}

void EncryptedFileCacheService::markPlainWorkDirActive(const QString& dir)
{
    if (isManagedPlainWorkDir(dir)) {
        ++cacheRuntime().leaseCounts[normalizedPath(dir)];
    }
}

// Lowers 2 to 1, and removes the entry at 1. A folder without an entry is ignored, so the count
// cannot go negative.
void EncryptedFileCacheService::unmarkPlainWorkDirActive(const QString& dir)
{
    auto& counts = cacheRuntime().leaseCounts;
    const auto it = counts.find(normalizedPath(dir));
    if (it == counts.end()) {
        return;
    }
    if (it->second > 1) {
        --it->second;
    } else {
        counts.erase(it);
    }
}

int EncryptedFileCacheService::activeLeaseCount(const QString& dir)
{
    const auto& counts = cacheRuntime().leaseCounts;
    const auto it = counts.find(normalizedPath(dir));
    return it == counts.end() ? 0 : it->second;
}

QStringList EncryptedFileCacheService::leasedPlainWorkDirs()
{
    QStringList dirs;
    for (const auto& [dir, count] : cacheRuntime().leaseCounts) {
        if (count > 0) {
            dirs << dir;
        }
    }
    return dirs;
}

namespace {

// movedAway: the folder is first renamed beside itself and then deleted off the UI thread.
QCoro::Task<bool> deleteDirectory(QString dir, bool movedAway)
{
    // Copied because setDeletionRetryDelays may replace the shared list while this coroutine is
    // suspended in the loop. An empty list means no attempt at all and a result of false.
    const std::vector<std::chrono::milliseconds> delays = cacheRuntime().deletionDelays;
    // Separates "was not there" from "is gone now": a folder missing at the first attempt gives
    // false, one that vanished after an earlier attempt gives true.
    bool found = false;
    QString away; // where the folder went once it has left its place
    for (const std::chrono::milliseconds delay : delays) {
        if (delay > std::chrono::milliseconds::zero()) {
            co_await QCoro::sleepFor(delay);
        }
        if (away.isEmpty()) {
            // A lease taken while this deletion waited wins: the folder is in use again.
            if (isLeasedWithin(dir)) {
                co_return false;
            }
            QDir folder(dir);
            if (!folder.exists()) {
                co_return found; // found before: an earlier attempt removed it part way
            }
            found = true;
            if (movedAway) {
                // A hidden sibling that no session folder is named like; a left-over one (the
                // process ended during the deletion) is an unleased entry of the work root, which
                // its clean-up deletes.
                const QString target = QFileInfo(normalizedPath(dir)).path() + QStringLiteral("/.deleting-")
                                       + QUuid::createUuid().toString(QUuid::WithoutBraces);
                // If the rename fails, `away` stays empty and the same attempt goes on to delete
                // the folder where it is.
                if (QDir().rename(dir, target)) {
                    away = target;
                }
            }
            if (away.isEmpty()) {
                if (folder.removeRecursively()) {
                    co_return true;
                }
                continue;
            }
        }
        // The future is named: a temporary made in a co_await expression can be destroyed twice by
        // this compiler.
        QFuture<bool> removal = runInBackground([away] { return QDir(away).removeRecursively(); });
        // The UI thread is free meanwhile, so a new folder may appear under the old name. While
        // `away` is set, later rounds skip the lease check, as they work on the moved folder and
        // not on the new one.
        const bool removed = co_await removal;
        if (removed) {
            co_return true;
        }
        // Something in it could not be deleted: the rest goes back to its place and the next
        // attempts work there, so a lease taken meanwhile keeps what is left.
        if (!QFileInfo::exists(dir) && QDir().rename(away, dir)) {
            // From here on the folder is treated as one that was not moved, with the lease check
            // before each attempt. If its old place is taken, `away` stays set and the next round
            // retries the moved folder.
            away.clear();
            movedAway = false;
        }
    }
    co_return false;
}

} // namespace

// Refuses unmanaged and leased folders before anything is touched. deleteDirectory repeats the
// lease check on its first attempt and whenever the folder is back in its place.
QCoro::Task<bool> EncryptedFileCacheService::cleanupPlainWorkDir(QString dir)
{
    if (!isManagedPlainWorkDir(dir) || activeLeaseCount(dir) > 0) {
        co_return false;
    }
    // A session's work folder holds hundreds of megabytes of caches: it leaves its place at once, so
    // the UI thread neither waits for its files nor finds them when the session is opened again.
    co_return co_await deleteDirectory(dir, true);
}

// Deletes in place on the calling thread and accepts any folder, managed or not; it stops if the
// folder or something below it is leased. True means that it existed and is now gone.
QCoro::Task<bool> EncryptedFileCacheService::deleteDirectoryIfExists(QString dir)
{
    co_return co_await deleteDirectory(dir, false);
}

QCoro::Task<bool> EncryptedFileCacheService::cleanupPlainWorkRoot()
{
    const std::optional<QString> downloads = StoragePaths::getDownloadsRootDir();
    if (!downloads) {
        co_return false;
    }
    const QString root = QDir(*downloads).filePath(plainFolderName);
    // With no lease the whole root can go at once. Should a lease be taken between two attempts,
    // isLeasedWithin(root) finds it and ends the deletion.
    if (cacheRuntime().leaseCounts.empty()) {
        co_return co_await deleteDirectoryIfExists(root);
    }
    if (!QFileInfo(root).isDir()) {
        co_return false;
    }
    const QFileInfoList entries =
        QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    bool deletedAny = false;
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        // Looked up afresh for each entry, since a deletion in an earlier round may have suspended
        // and a lease may have been taken in the meantime.
        if (activeLeaseCount(path) > 0) {
            continue;
        }
        if (entry.isDir() && !entry.isSymLink()) {
            // The deletion stands to the left of ||; on the right it would be skipped once
            // deletedAny is true.
            deletedAny = (co_await deleteDirectoryIfExists(path)) || deletedAny;
        } else if (QFile::remove(path)) {
            deletedAny = true; // a stray file, or a link (removed itself, never followed)
        }
    }
    co_return deletedAny;
}

// Applies to deletions started afterwards; a running one keeps its own copy. The number of entries
// is also the number of attempts, so an empty list turns deletion off.
void EncryptedFileCacheService::setDeletionRetryDelays(std::vector<std::chrono::milliseconds> delays)
{
    cacheRuntime().deletionDelays = std::move(delays);
}

} // namespace qv
