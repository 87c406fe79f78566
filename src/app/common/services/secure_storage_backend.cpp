/*
 * Keeps a small map of texts in one AES-256-GCM encrypted file, with the key in a second file in
 * the same folder. Reading, writing and deleting start by loading and decrypting the whole map; a
 * write, or a delete that removed something, then seals the whole map again and renames it over
 * the old file. Only saving can make a key, reading never does. Both files are first written under
 * a temporary name, so a half-written one never appears under the final name.
 */
#include "secure_storage_backend.h"

#include "common/utils/aes_gcm_sizes.h"
#include "toolkit/exception.h"
#include "toolkit/json.h"
#include "toolkit/utf8.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace qv {

namespace {

// Leads the data file and is authenticated with it, so a file of another layout is refused.
constexpr std::string_view fileMagic = "QVSS1";

const QString keyFileName = QStringLiteral("secure_storage.key");
const QString dataFileName = QStringLiteral("secure_storage.dat");

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Wipes secrets from memory when it goes out of scope.
class SecretBytes
{
public:
    SecretBytes() = default;

    // Takes the bytes over. They must not be shared with another QByteArray: data() in the
    // destructor would then detach and wipe only a fresh copy.
    explicit SecretBytes(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }

    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    ~SecretBytes()
    {
        if (!m_bytes.isEmpty()) {
            OPENSSL_cleanse(m_bytes.data(), static_cast<size_t>(m_bytes.size()));
        }
    }

    QByteArray& bytes()
    {
        return m_bytes;
    }

    [[nodiscard]] const unsigned char* data() const
    {
        return reinterpret_cast<const unsigned char*>(m_bytes.constData());
    }

    [[nodiscard]] int size() const
    {
        return static_cast<int>(m_bytes.size());
    }

private:
    QByteArray m_bytes;
};

// Owns one descriptor and closes it on every way out, exceptions included. A negative value, as a
// failed open returns, is allowed.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }

    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    [[nodiscard]] int get() const
    {
        return m_fd;
    }

private:
    int m_fd;
};

// Repeats write() because one call may take only part: of 100 bytes it may accept 60, and the next
// round sends the remaining 40. On false, errno still holds the cause.
bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

void ensureFolder(const QString& folder)
{
    if (!QDir().mkpath(folder)) {
        throw Exception(QStringLiteral("Secure storage folder cannot be created: ") + folder);
    }
}

// Writes the bytes to an owner-only temporary file beside the target and returns its path. mkstemp
// creates the file with mode 0600, so the content is never readable by others, not even briefly.
QByteArray writeOwnerOnlyTemporary(const QString& folder, const QString& baseName, const QByteArray& content)
{
    // mkstemp replaces the six X in place, so afterwards the array holds the real path. The same
    // folder keeps the file on the same file system, which the later link() or rename() needs.
    QByteArray pattern = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".") + baseName + ".XXXXXX"));
    FileDescriptor fd(::mkstemp(pattern.data()));
    if (fd.get() < 0) {
        throw Exception(QStringLiteral("Secure storage temporary file cannot be created: ") + errnoText());
    }
    // Without fsync a crash after the link or rename could leave the final name on a file whose
    // content never reached the disk.
    if (!writeAll(fd.get(), content.constData(), content.size()) || ::fsync(fd.get()) != 0) {
        const QString reason = errnoText();
        ::unlink(pattern.constData());
        throw Exception(QStringLiteral("Secure storage file cannot be written: ") + reason);
    }
    return pattern;
}

enum class KeyRead
{
    Read,
    Missing,
};

// Reports Missing only when the path does not exist. Other trouble throws, so a caller cannot take
// an unreadable key for an absent one and make a new key.
KeyRead readKeyFile(const QString& path, SecretBytes& key)
{
    const QByteArray nativePath = QFile::encodeName(path);
    // O_NOFOLLOW makes open fail when the last path component is a symbolic link; that case throws
    // below.
    FileDescriptor fd(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return KeyRead::Missing;
        }
        throw Exception(QStringLiteral("Secure storage key file cannot be opened: ") + errnoText());
    }

    struct stat info
    {
    };

    // Asks about the open descriptor, not the path, so the checks hold for the very file that is
    // read even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) {
        throw Exception(QStringLiteral("Secure storage key file cannot be read: ") + errnoText());
    }
    if (!S_ISREG(info.st_mode)) {
        throw Exception(QStringLiteral("Secure storage key file is not a regular file: ") + path);
    }
    // The mask is 0077: mode 0600 leaves 0 and passes, while 0640 leaves 0040 and is refused.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw Exception(QStringLiteral("Secure storage key file is accessible by other users: ") + path);
    }
    if (info.st_size != aesGcmKeySize) {
        throw Exception(QStringLiteral("Secure storage key file has the wrong size: ") + path);
    }
    key.bytes().resize(aesGcmKeySize);
    qsizetype done = 0;
    // read() may return fewer bytes than asked, so the loop goes on from done. A result of 0 means
    // the file shrank after the size check.
    while (done < aesGcmKeySize) {
        const ssize_t n = ::read(fd.get(), key.bytes().data() + done, static_cast<size_t>(aesGcmKeySize - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw Exception(QStringLiteral("Secure storage key file cannot be read: ") + path);
        }
        done += n;
    }
    return KeyRead::Read;
}

// Fills key with the stored key, or makes one when there is none. Publishing through link() lets
// other processes see either no key file or a complete one.
void loadOrCreateKey(const QString& folder, SecretBytes& key)
{
    const QString path = QDir(folder).filePath(keyFileName);
    if (readKeyFile(path, key) == KeyRead::Read) {
        return;
    }
    ensureFolder(folder);
    SecretBytes fresh(QByteArray(aesGcmKeySize, '\0'));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.bytes().data()), aesGcmKeySize) != 1) {
        throw Exception(QStringLiteral("Secure storage key cannot be generated"));
    }
    const QByteArray temporary = writeOwnerOnlyTemporary(folder, keyFileName, fresh.bytes());
    // link() never replaces an existing file: when another process made the key first, its key wins
    // and is read below.
    const int linked = ::link(temporary.constData(), QFile::encodeName(path).constData());
    const int linkError = errno;
    ::unlink(temporary.constData());
    if (linked != 0 && linkError != EEXIST) {
        errno = linkError;
        throw Exception(QStringLiteral("Secure storage key file cannot be created: ") + errnoText());
    }
    // Reads the file back instead of using fresh, so after a lost race key holds the winner's
    // bytes, and a new file passes the same checks.
    if (readKeyFile(path, key) != KeyRead::Read) {
        throw Exception(QStringLiteral("Secure storage key file vanished: ") + path);
    }
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Returns magic, nonce, ciphertext and tag in that order. GCM keeps the length: 9 bytes of text
// give 5 + nonce + 9 + tag bytes.
QByteArray encrypt(const SecretBytes& key, const SecretBytes& plain)
{
    std::array<unsigned char, aesGcmNonceSize> nonce{};
    // Drawn anew for each call, because GCM loses its protection when a nonce repeats under the
    // same key, and the key outlives many saves.
    if (RAND_bytes(nonce.data(), aesGcmNonceSize) != 1) {
        throw Exception(QStringLiteral("Secure storage nonce cannot be generated"));
    }
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray out;
    out.append(fileMagic.data(), static_cast<qsizetype>(fileMagic.size()));
    out.append(reinterpret_cast<const char*>(nonce.data()), aesGcmNonceSize);
    const qsizetype cipherOffset = out.size();
    out.resize(cipherOffset + plain.size() + aesGcmTagSize);
    auto* cipher = reinterpret_cast<unsigned char*>(out.data() + cipherOffset);
    int length = 0;
    int finalLength = 0;
    // The order matters to OpenSSL: cipher, nonce length, key and nonce, then the magic as
    // additional data (null output), then the text, and the tag only after the final step. The &&
    // chain stops at the first failure, a null context included.
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, aesGcmNonceSize, nullptr) == 1
                    && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1
                    && EVP_EncryptUpdate(ctx.get(),
                                         nullptr,
                                         &length,
                                         reinterpret_cast<const unsigned char*>(fileMagic.data()),
                                         static_cast<int>(fileMagic.size()))
                           == 1
                    && EVP_EncryptUpdate(ctx.get(), cipher, &length, plain.data(), plain.size()) == 1
                    && EVP_EncryptFinal_ex(ctx.get(), cipher + length, &finalLength) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, aesGcmTagSize, cipher + plain.size()) == 1;
    // The text's count has overwritten the magic's count in length, so 9 bytes of text give 9 + 0.
    if (!ok || length + finalLength != plain.size()) {
        throw Exception(QStringLiteral("Secure storage cannot be encrypted"));
    }
    return out;
}

// Undoes encrypt. The plaintext lands in plain before the tag is checked, so a caller must not use
// it when this throws.
void decrypt(const SecretBytes& key, const QByteArray& file, SecretBytes& plain)
{
    const auto headerSize = static_cast<qsizetype>(fileMagic.size());
    if (file.size() < headerSize + aesGcmNonceSize + aesGcmTagSize
        || std::string_view(file.constData(), fileMagic.size()) != fileMagic) {
        throw Exception(QStringLiteral("Secure storage file has an unknown layout"));
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(file.constData() + headerSize);
    const auto* cipher = nonce + aesGcmNonceSize;
    // What lies between nonce and tag: 9 for a file of 5 + nonce + 9 + tag bytes. The size test
    // above keeps it from going negative.
    const int cipherSize = static_cast<int>(file.size() - headerSize - aesGcmNonceSize - aesGcmTagSize);
    // The tag is passed through a copy: OpenSSL takes it as a writable pointer.
    std::array<unsigned char, aesGcmTagSize> tag{};
    std::memcpy(tag.data(), cipher + cipherSize, aesGcmTagSize);

    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    plain.bytes().resize(cipherSize);
    auto* out = reinterpret_cast<unsigned char*>(plain.bytes().data());
    int length = 0;
    int finalLength = 0;
    // Same sequence as in encrypt, but the expected tag is set before the final step, which
    // compares it. A wrong key or a changed nonce, text or tag fails there.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, aesGcmNonceSize, nullptr) == 1
                    && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1
                    && EVP_DecryptUpdate(ctx.get(),
                                         nullptr,
                                         &length,
                                         reinterpret_cast<const unsigned char*>(fileMagic.data()),
                                         static_cast<int>(fileMagic.size()))
                           == 1
                    && EVP_DecryptUpdate(ctx.get(), out, &length, cipher, cipherSize) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, aesGcmTagSize, tag.data()) == 1
                    && EVP_DecryptFinal_ex(ctx.get(), out + length, &finalLength) == 1;
    if (!ok || length + finalLength != cipherSize) {
        throw Exception(QStringLiteral("Secure storage file cannot be decrypted"));
    }
}

} // namespace

PlatformSecureStorageBackend::PlatformSecureStorageBackend(QString folder)
    : m_folder(std::move(folder))
{
}

QString PlatformSecureStorageBackend::keyFilePath() const
{
    return QDir(m_folder).filePath(keyFileName);
}

QString PlatformSecureStorageBackend::dataFilePath() const
{
    return QDir(m_folder).filePath(dataFileName);
}

// Decrypts the file again for each call, as neither values nor key are kept in between. A stored
// empty text is returned, not nullopt.
QCoro::Task<std::optional<QString>> PlatformSecureStorageBackend::read(QString key)
{
    const auto values = load();
    const auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
}

// There is no co_await between load and save, so on one thread no other operation can slip in and
// have its change overwritten.
QCoro::Task<> PlatformSecureStorageBackend::write(QString key, QString value)
{
    auto values = load();
    values[key] = value;
    save(values);
    co_return;
}

QCoro::Task<> PlatformSecureStorageBackend::delete_(QString key)
{
    auto values = load();
    // Nothing erased means nothing to save, so deleting an absent key does not rewrite the file or
    // create a first one.
    if (values.erase(key) > 0) {
        save(values);
    }
    co_return;
}

std::map<QString, QString> PlatformSecureStorageBackend::load()
{
    QFile file(dataFilePath());
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception(QStringLiteral("Secure storage file cannot be opened: ") + file.errorString());
    }
    const QByteArray content = file.readAll();
    file.close();

    SecretBytes key;
    if (readKeyFile(keyFilePath(), key) != KeyRead::Read) {
        // A new key could never open this file; making one would only hide the loss.
        throw Exception(QStringLiteral("Secure storage key file is missing: ") + keyFilePath());
    }
    SecretBytes plain;
    decrypt(key, content, plain);

    std::map<QString, QString> values;
    try {
        const json::Json document = json::parse(std::string_view(plain.bytes().constData(), plain.size()));
        if (!document.is_object()) {
            throw FormatException(QStringLiteral("not an object"));
        }
        for (const auto& [name, value] : document.items()) {
            if (!value.is_string()) {
                // One value that is not text refuses the whole file; skipping it would drop it for
                // good at the next save.
                throw FormatException(QStringLiteral("value is not text"));
            }
            values.emplace(fromUtf8(name), fromUtf8(value.get_ref<const std::string&>()));
        }
    } catch (const Exception& e) {
        throw Exception(QStringLiteral("Secure storage file content is malformed: ") + e.message());
    }
    return values;
}

void PlatformSecureStorageBackend::save(const std::map<QString, QString>& values)
{
    json::Json document = json::Json::object();
    for (const auto& [name, value] : values) {
        document[toUtf8(name)] = toUtf8(value);
    }
    std::string text = json::dump(document);
    SecretBytes plain(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    // The QByteArray holds its own deep copy, wiped by SecretBytes; the std::string has to be
    // wiped by hand.
    OPENSSL_cleanse(text.data(), text.size());

    ensureFolder(m_folder);
    SecretBytes key;
    // Makes a key only when load found no data file either: with one present, load has already
    // thrown for a missing key.
    loadOrCreateKey(m_folder, key);
    const QByteArray sealed = encrypt(key, plain);

    const QByteArray temporary = writeOwnerOnlyTemporary(m_folder, dataFileName, sealed);
    // rename swaps the name in one step, so a reader sees the old file or the new one, and an
    // earlier failure leaves the old one intact.
    if (::rename(temporary.constData(), QFile::encodeName(dataFilePath()).constData()) != 0) {
        const QString reason = errnoText();
        ::unlink(temporary.constData());
        throw Exception(QStringLiteral("Secure storage file cannot be replaced: ") + reason);
    }
}

} // namespace qv
